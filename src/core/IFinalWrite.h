// IFinalWrite: what the exit and crash paths ask of an open logger. Called on
// the exiting or crashing thread only, never while the logger is destroyed
// (CLoggerRegistry sees to that).
#pragma once
#include <cstdint>

class IFinalWrite
{
public:
    virtual ~IFinalWrite() {}
    // The process is ending and this is its last thread: writes what the
    // file's cache holds and renders and writes what is still queued, waiting
    // for no lock that an ended thread may hold.
    virtual void WriteOutAtExit() = 0;
    // The process is ending and this is its last thread: settles what the
    // logger's ended worker left (its file's record of writes, the file-end
    // lock it held) without writing anything. Called for every logger before
    // any WriteOutAtExit, so that no logger's exit write waits for a lock
    // that another logger's ended worker holds on the same file.
    virtual void SettleAtExit() {}
    // The process is crashing on this thread while the others still run: asks
    // the worker to hand everything queued to the sinks and write it out (or,
    // when this thread is the logger's own worker, writes the file here).
    virtual void AskFinalWrite() = 0;
    // True once what AskFinalWrite asked for is done, or there is nothing to
    // wait for.
    virtual bool FinalWriteDone() const = 0;
    // The process is crashing on this thread and the worker did not answer
    // AskFinalWrite within the wait: the worker is suspended for good and
    // this thread settles what it left and writes the file itself, as the
    // exit path does. Nothing when there is no worker or it is this thread.
    virtual void TakeOverAtCrash() {}
};

// CCrashHooks: the process-wide hooks that write out every open logger when
// the process dies of an unhandled exception or abort(). Install runs on the
// thread that opens a logger, Uninstall at the library's unload; the hooks
// themselves run on the dying thread. State is a few atomic words.
#pragma once
#include <windows.h>

class CCrashHooks
{
public:
    // Chains an unhandled-exception filter and a SIGABRT handler in front of
    // whatever was there, once per process (later calls do nothing).
    static void Install();
    // Puts the previous filter and handler back where ours are still in place.
    static void Uninstall();
    // The longest WriteOutAll waits when a host asks (Tavro_WriteOut).
    static const DWORD kMostWriteOutMs = 60000;
    // Writes out every open logger, waiting for their workers at most
    // timeoutMs: each worker seals its queue once it has delivered what got
    // in before (see CRecordWorker::RequestFinalWriteOut). Only the first
    // call does anything (a second dying thread goes on dying). A worker
    // that doesn't answer in time is suspended for good and its file written
    // by this thread. True when every logger was written out; a later call
    // returns false at once. Tavro_WriteOut calls it on a host's dying thread.
    static bool WriteOutAll(DWORD timeoutMs);

private:
    static LONG WINAPI Filter(EXCEPTION_POINTERS* info);
    static void OnAbort(int signal);
};

// CFileSink: the logger's log file as a sink, and the one way the exit and
// crash paths write what the worker left. It owns the tag protocol: each
// record's text goes into the file's cache tagged with the record's address,
// in the same step, so that the exit path can tell whether the record the
// worker was inside of went in; the tag is let go at each batch's end, before
// the address can name a later record. The worker thread delivers; the exit
// path (the last thread, or the dying worker itself) writes once the worker
// is gone or can't go on; Start and Stop run on the controlling thread while
// the worker is stopped. No lock of its own.
#pragma once
#include "ILogSink.h"
#include "CLogFile.h"
#include "CRecordWorker.h"
#include "CTickResolver.h"
#include <atomic>
#include <cstdint>

class CFileSink final : public ILogSink
{
public:
    // Writes file (the logger's, not owned), rendering with format; off.
    CFileSink(CLogFile& file, CLogFormat& format);
    // Frees the exit path's buffer.
    ~CFileSink() override;
    CFileSink(const CFileSink&) = delete;
    CFileSink& operator=(const CFileSink&) = delete;

    // Before the worker starts: whether this run writes the file (opened by
    // the caller); with on, the longest a cached line waits for the disk,
    // the level at or below which a record goes to the disk at once, and the
    // exit path's own render buffer (false when it can't be had).
    [[nodiscard]] bool Start(bool on, DWORD flushIntervalMs, uint32_t flushLevel);
    // After the worker stopped normally: closes the file, frees the buffer.
    void Stop();
    // True from a Start that turned it on until Stop.
    bool IsOn() const { return m_on.load(std::memory_order_acquire); }

    // Renders (through text) and caches the record, tagged; an error (by the
    // flush level) goes to the disk with all before it at once. A failed
    // write loses the record for the file alone.
    void Deliver(const LogRecord& record, CRecordText& text) override;
    // The tag names the batch's last record written: once its block is
    // reused a record of the next batch may have the same address.
    void BatchDelivered() override { m_file.ForgetTaken(); }
    DWORD WriteOutDue() override { return m_file.WriteOutDue(m_flushInterval); }
    void WriteOut() override { (void)m_file.WriteOut(); }

    // How the exit path comes to write.
    enum class ExitWay
    {
        kProcessEnd,   // the last thread of the ending process (the worker may be it)
        kWorkerCut,    // Close found the worker's thread ended in the middle of its loop
        kCrashOnWorker,  // the worker itself is dying, other threads still run
        kWorkerSuspended // a crash found the worker not answering and suspended it
                         // for good; other threads still run
    };
    // Writes what the worker left into the file, waiting for no lock an ended
    // thread may hold: the cache's load, the rest of the batch in flight (or
    // a batch taken but not begun), what is queued (sealed while other
    // threads still run, so that a later call returns 0), then a line for
    // each count not yet told: drops at the bound, calls refused after a
    // final seal, and the records this pass could not write at all ("N
    // messages were lost at exit": not rendered, or refused by the file, as
    // when another process holds a shared file's end too long). A record that can't be rendered otherwise is
    // rendered into the sink's own buffer. Nothing is freed.
    void WriteOutAtExit(CRecordWorker& worker, ExitWay way);

    // The text area of the exit path's own buffer: a record whose text needs
    // more, met when neither the shared buffer nor the heap serves, is lost
    // and counted.
    static const uint32_t kExitTextArea = 64 * 1024;

private:
    // Exit path: renders and writes one record; false when it could not be
    // rendered (a refusal by the file is counted by the file).
    bool WriteAtExit(const LogRecord& record);
    // Exit path: a chain, skipping write-out requests, each record's stamp
    // turned into its time by clock (the exit path's own: the worker's may
    // have been cut in the middle); the records it could not render are
    // added to *lost.
    void WriteChainAtExit(LogRecord* chain, CTickResolver& clock, uint32_t* lost);
    // Exit path: one level-2 line about count messages (none for 0), built
    // on the stack.
    void WriteNoticeAtExit(CRecordWorker::Notice notice, uint32_t count);

    CLogFile& m_file;
    CLogFormat& m_format;
    std::atomic<bool> m_on;
    DWORD m_flushInterval;
    uint32_t m_flushLevel;
    FormatBuffer* m_exitBuffer; // the exit path's own; made at Start
};

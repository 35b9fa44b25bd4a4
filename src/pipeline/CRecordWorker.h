// CRecordWorker: the worker thread of one logger with its RecordQueue, its
// stopped and discard flags, the bound on queued bytes and the write-out
// requests. Host threads call Admit, PushAdmitted, Push and RequestWriteOut;
// the worker thread runs Run and hands each record to Deliver, outside every
// lock; the controlling thread (Open, Close) calls StartWorker and
// StopWorker, one at a time. Counters are atomic words; no lock is taken here.
#pragma once
#include "CThread.h"
#include "RecordQueue.h"
#include <atomic>
#include <cstdint>

class CRecordWorker : public CThread
{
public:
    CRecordWorker();
    ~CRecordWorker() override;

    // Clears the flags and starts the thread: 1, or 0 (stopped again) when no
    // thread could be started.
    [[nodiscard]] int StartWorker();
    // Stops the worker: draining delivers every queued record first,
    // discarding releases them undelivered; either way the worker's last look
    // seals the queue, so a record is either delivered (or discarded) or its
    // push refused. Returns once the worker's loop has returned, and the
    // thread caches of ended threads (of every thread, when no worker runs in
    // the process any more) have given their blocks back to the heap; or at
    // once when the worker's thread had been ended in the middle of its loop
    // (WorkerWasCut: the caches are then left alone, the heap's lock may be
    // held by an ended thread).
    void StopWorker(int discard);
    // True when the last stop found the worker's thread ended in the middle
    // of its loop (by the process's end or TerminateThread): what it was
    // delivering and what is queued are left as the exit path expects them.
    bool WorkerWasCut() const { return m_cut; }

    bool IsRunning() const { return m_stopped.load(std::memory_order_acquire) == 0; }
    bool IsWorkerThread() const { return ThreadId() != 0 && ThreadId() == GetCurrentThreadId(); }

    // The bound on the bytes of queued records (0: none, at most 2^30); set
    // while stopped.
    void SetQueueBound(uint32_t bytes) { m_queueBound = bytes; }
    // Host threads, for a message's record before it is queued: false when
    // it can't fit under the bound even in an empty queue, or, with
    // checkRoomNow, when it would pass the bound now (the message is then
    // counted as dropped and the caller releases the record); otherwise a
    // count of earlier drops goes into the queue, as one notice record, so
    // that it arrives before anything the caller queues next. A caller that
    // does something for the record before pushing it (an error's ring
    // entries) checks the room here; the push checks it again in any case.
    [[nodiscard]] bool Admit(const LogRecord* record, bool checkRoomNow);
    // Queues a record that Admit took: true, and the queue owns it and counts
    // its bytes against the bound, both in the compare-and-swap that checks
    // the bound (not again when Admit checked the room: roomChecked, as
    // Admit's checkRoomNow). False when it would pass the bound (counted as
    // dropped), or once the worker has made its last look at the queue (the
    // logger closes): the record was not taken, is not counted, and stays
    // the caller's.
    [[nodiscard]] bool PushAdmitted(LogRecord* record, bool roomChecked);
    // Queues a record whatever the bound (the back-trace ring's entries of an
    // accepted error); it is the queue's from here on, released at once when
    // the worker has made its last look.
    void Push(LogRecord* record);

    // Asks the worker to hand everything queued before this call to its sinks
    // and write it out (WriteOut). Returns the request's number, 0 when it
    // can't be queued. With reserve, a block kept for the crash path is used
    // (once) instead of a new one.
    [[nodiscard]] uint32_t RequestWriteOut(bool reserve = false);
    // True once request number request has been carried out.
    [[nodiscard]] bool WrittenOut(uint32_t request) const;
    // RequestWriteOut and wait, polling, until it is carried out: 1, or 0 on
    // timeout, on the worker thread itself, or when the worker doesn't run.
    [[nodiscard]] int WriteOutAndWait(DWORD timeoutMs);

    void Run() override;

private:
    void StopThread(int discard);
    // Worker thread, after a batch: at most every kCacheTrimMs, the thread
    // caches that hold blocks nobody will take soon give them back.
    void TrimCaches();
    static const DWORD kCacheTrimMs = 250;
    DWORD m_lastCacheTrim = 0; // worker thread only
    bool m_cut = false;        // the stopping thread's: the last stop found the loop cut

protected:
    // Delivers one record, on the worker thread; the worker releases it after.
    virtual void Deliver(LogRecord* record) = 0;
    // Called on the worker thread after each batch taken from the queue, once
    // its records have been delivered (or released undelivered) and before
    // the next batch is taken. A batch's records are all alive when it is
    // taken, so no two of them share an address; an address freed during it
    // names a record of a later batch at the earliest, and what names the
    // batch's records by address lets go of them here.
    virtual void OnBatchDelivered() {}
    // Worker thread: milliseconds until the sinks want to write out what they
    // hold (0: now, INFINITE: nothing held), and the write-out itself.
    virtual DWORD WriteOutDue() { return INFINITE; }
    virtual void WriteOut() {}
    // A level-2 record saying that dropped messages were dropped (null when
    // it can't be built: the count is then kept for a later notice); any thread.
    virtual LogRecord* MakeDropNotice(uint32_t) { return nullptr; }
    // The idle worker also wakes when this handle is signalled (null: never)
    // and after WakeLimitMs() at the latest (INFINITE: only for records and
    // write-outs). Asked on the worker thread before each wait.
    virtual HANDLE WakeHandle() { return nullptr; }
    virtual DWORD WakeLimitMs() { return INFINITE; }
    // Called on the worker thread after each wait and each batch; signalled
    // tells that WakeHandle() woke it. Records pushed here go out in the
    // batch taken next.
    virtual void OnWake(bool signalled) { (void)signalled; }

    // For the exit path, once the worker thread is gone (or on the worker in
    // its crash handler): the rest of the batch it was delivering (from the
    // record it was inside of), or null. Handed over once: the mark is
    // cleared, so that an exit path that runs twice (a crash handler on the
    // worker, then the process's end) writes the batch's rest only once.
    LogRecord* TakeInFlight() { return m_inFlight.exchange(nullptr, std::memory_order_acq_rel); }
    static bool IsWriteOutRequest(const LogRecord* record);

    RecordQueue m_queue;
    std::atomic<LONG> m_stopped;
    std::atomic<LONG> m_discard;

private:
    // Queues a notice of the drops counted so far, if there are any.
    void QueueDropNotice();
    // The most the queue and the batch being delivered may hold together:
    // the bound less the most the thread caches may hold.
    uint32_t MostQueued() const;
    // What the queue may hold now: MostQueued less the batch being delivered.
    uint32_t Room() const;
    // Queues a record whatever the bound, counting its bytes: false once sealed.
    [[nodiscard]] bool Enqueue(LogRecord* record);
    // Worker thread, at the end of a draining or discarding stop.
    void DeliverDropNotice();

    // Stored by the worker twice for every record: a line of its own, off
    // the line of the flags that every logging call reads.
    alignas(64) std::atomic<LogRecord*> m_inFlight;
    char m_inFlightLineGap[60];
    std::atomic<uint32_t> m_writeOutsAsked;
    std::atomic<uint32_t> m_writeOutsDone;
    std::atomic<bool> m_reserveUsed;
    struct Reserve
    {
        LogRecord record;
        LogRecord* link;
    } m_reserve;
    uint32_t m_queueBound;
    // Read by every logging call, written by the worker for each batch and
    // by refused calls: the gaps keep them off the lines of the flags and of
    // what follows.
    char m_cacheLineGap[64];
    std::atomic<uint32_t> m_deliveringBytes; // what the batch being delivered counts for
    std::atomic<uint32_t> m_dropped;
    char m_cacheLineGapEnd[64];
};

// CRecordWorker: the worker thread of one logger with its RecordQueue, its
// stopped and discard flags, the bound on queued bytes and the write-out
// requests. Host threads call Admit, PushAdmitted, Push and RequestWriteOut;
// the worker thread runs Run and hands each record to the delivery
// (IRecordDelivery: the logger's sinks), outside every lock; the controlling
// thread (Open, Close) calls StartWorker and StopWorker, one at a time; the
// exit and crash paths take what the worker left through the Take calls.
// Counters are atomic words; no lock is taken here.
#pragma once
#include "CThread.h"
#include "IRecordDelivery.h"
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
    // can't be queued.
    [[nodiscard]] uint32_t RequestWriteOut() { return Request(false); }
    // The final write-out of a crash (or of a host's own crash handler): as
    // RequestWriteOut, with a block kept for it (once per run, so that no
    // heap is needed), and the worker seals the queue when it comes to it: it
    // delivers what got in before the seal, tells the drops not yet told,
    // writes out, and only then counts the request as carried out. Every later
    // push is refused (its call returns 0) and counted (TakeRefused).
    [[nodiscard]] uint32_t RequestFinalWriteOut() { return Request(true); }
    // True once request number request has been carried out.
    [[nodiscard]] bool WrittenOut(uint32_t request) const;
    // RequestWriteOut and wait, polling, until it is carried out: 1, or 0 on
    // timeout, on the worker thread itself, or when the worker doesn't run.
    [[nodiscard]] int WriteOutAndWait(DWORD timeoutMs);

    void Run() override;

    // The notices the worker and the exit path write about messages that
    // could not be kept, in the words both use.
    enum class Notice
    {
        kDropped, // refused at the queue's bound
        kRefused, // refused once a final write-out had sealed the queue
        kLost,    // accepted, but the exit path could not write them
    };
    static const size_t kNoticeChars = 80;
    // The notice's text for count messages, NUL-terminated.
    static void NoticeText(Notice notice, uint32_t count, char (&text)[kNoticeChars]);

    // For the exit path, once the worker thread is gone (or on the worker in
    // its crash handler): the rest of the batch it was delivering (from the
    // record it was inside of), or null. Handed over once: the mark is
    // cleared, so that an exit path that runs twice (a crash handler on the
    // worker, then the process's end) writes the batch's rest only once.
    LogRecord* TakeInFlight() { return m_inFlight.exchange(nullptr, std::memory_order_acq_rel); }
    // Exit path, when TakeInFlight gave nothing: a batch the worker had taken
    // but not yet begun, oldest first, or null.
    LogRecord* TakeTurnLeftBehind() { return m_queue.TurnLeftBehind(); }
    // Exit path: everything still queued, oldest first; with seal the queue
    // is sealed in the same step (a crash on the worker thread, while host
    // threads still log: every later push is refused and counted).
    LogRecord* TakeQueued(bool seal);
    // Exit path: the drops not yet told (kDropped), and the pushes refused
    // since a final seal (kRefused); each count is handed over once.
    uint32_t TakeDropped() { return m_dropped.exchange(0, std::memory_order_relaxed); }
    uint32_t TakeRefused() { return m_refused.exchange(0, std::memory_order_relaxed); }
    // True for the worker's own write-out requests, which travel in the
    // queue as records but carry no message.
    static bool IsWriteOutRequest(const LogRecord* record);

protected:
    // Where the worker hands its records; set before StartWorker, not owned.
    void UseDelivery(IRecordDelivery* delivery) { m_delivery = delivery; }
    // A level-2 record with this text (a notice), or null when it can't be
    // built: a drop count is then kept for a later notice; any thread.
    virtual LogRecord* MakeNotice(const char* text)
    {
        (void)text;
        return nullptr;
    }
    // The idle worker also wakes when this handle is signalled (null: never)
    // and after WakeLimitMs() at the latest (INFINITE: only for records and
    // write-outs). Asked on the worker thread before each wait.
    virtual HANDLE WakeHandle() { return nullptr; }
    virtual DWORD WakeLimitMs() { return INFINITE; }
    // Called on the worker thread after each wait and each batch; signalled
    // tells that WakeHandle() woke it. Records pushed here go out in the
    // batch taken next.
    virtual void OnWake(bool signalled) { (void)signalled; }

    RecordQueue m_queue;
    std::atomic<LONG> m_stopped;
    std::atomic<LONG> m_discard;

private:
    void StopThread(int discard);
    // Worker thread, after a batch: at most every kCacheTrimMs, the thread
    // caches that hold blocks nobody will take soon give them back.
    void TrimCaches();
    // Queues a write-out request (final: the kept block, and a seal).
    [[nodiscard]] uint32_t Request(bool final);
    // Queues a notice of the drops counted so far, if there are any.
    void QueueDropNotice();
    // The most the queue and the batch being delivered may hold together:
    // the bound less the most the thread caches may hold.
    uint32_t MostQueued() const;
    // What the queue may hold now: MostQueued less the batch being delivered.
    uint32_t Room() const;
    // Queues a record whatever the bound, counting its bytes: false once
    // sealed (counted as refused after a final seal).
    [[nodiscard]] bool Enqueue(LogRecord* record);
    // Worker thread: delivers a notice of count messages, if count is not 0.
    void DeliverNotice(Notice notice, uint32_t count);
    // Worker thread, at a final request: seals the queue, taking what it
    // holds (null: nothing) with the take's marks.
    LogRecord* SealForFinal();
    // Worker thread, once the sealed queue's last batch is delivered: tells
    // the drops and refusals so far, writes out and counts request done.
    void FinishFinal(uint32_t request);
    // Counts request number as carried out (numbers only grow).
    void MarkWrittenOut(uint32_t number);

    static const DWORD kCacheTrimMs = 250;
    IRecordDelivery* m_delivery = nullptr;
    DWORD m_lastCacheTrim = 0; // worker thread only
    uint32_t m_finalAsked = 0; // worker thread only: a final request met in a batch
    bool m_cut = false;        // the stopping thread's: the last stop found the loop cut

    // Stored by the worker once for every record: a line of its own, off
    // the line of the flags that every logging call reads.
    alignas(64) std::atomic<LogRecord*> m_inFlight;
    alignas(64) std::atomic<uint32_t> m_writeOutsAsked;
    std::atomic<uint32_t> m_writeOutsDone;
    std::atomic<bool> m_reserveUsed;
    std::atomic<bool> m_finalSealed; // a final write-out sealed the queue
    // A write-out request's routine: frees a block from the record heap.
    static void ReleaseWriteOutRequest(LogRecord* record);
    // A write-out request: a block laid out as a record without payload, so
    // that it travels in the queue (its link and owner words follow the
    // header, where the queue and the thread caches look), then its own
    // fields. No part of any wire unit.
    struct WriteOutRequest
    {
        LogRecord record; // kind of its own by its release routine
        LogRecord* link;  // the queue's link word
        void* owner;      // the block's thread cache: none
        uint32_t number;  // the request's number (never 0)
        uint8_t final;    // seals the queue (RequestFinalWriteOut)
        uint8_t fromHeap; // a record-heap block (else the kept one)
        uint16_t unused;
    };
    static WriteOutRequest* AsRequest(LogRecord* record);
    WriteOutRequest m_reserve; // the final request's block
    uint32_t m_queueBound;
    // Read by every logging call, written by the worker for each batch and
    // by refused calls: a line of their own, off the lines of the flags and
    // of what follows.
    alignas(64) std::atomic<uint32_t> m_deliveringBytes; // what the batch being delivered counts for
    std::atomic<uint32_t> m_dropped;
    std::atomic<uint32_t> m_refused;
    alignas(64) char m_lineEnd; // nothing shares the counters' line
};

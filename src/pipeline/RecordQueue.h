// RecordQueue: the logger's records waiting for the worker, with its wake-up
// event. Any number of host threads Push at once without a lock (one atomic
// compare-and-swap on the head); the one worker takes the whole queue with one
// atomic exchange. The records link through the word behind each block.
#pragma once
#include "CHandle.h"
#include "LogRecord.h"
#include <atomic>

class RecordQueue
{
public:
    RecordQueue();
    // Releases records still queued (only a logging call that raced a stop
    // leaves any).
    ~RecordQueue();
    RecordQueue(const RecordQueue&) = delete;
    RecordQueue& operator=(const RecordQueue&) = delete;

    bool IsValid() const { return m_event.IsValid(); }

    // Appends a record made by the record builders; the queue owns it from
    // then on. A null record is ignored. Takes no memory, so it cannot fail.
    void Push(LogRecord* record);
    // Takes every queued record, oldest first, as a chain linked through
    // NextInChain; null when the queue is empty. Worker side.
    LogRecord* TakeChain();
    static LogRecord* NextInChain(LogRecord* record) { return *QueueLink(record); }
    // Releases every record of a chain (null: none) through its own routine.
    static void ReleaseChain(LogRecord* chain);
    // Worker side: returns once records are queued, *stop is nonzero, watch
    // (null: none) is signalled or timeoutMs (INFINITE: no limit) have
    // passed; true when it returns for watch. An idle worker polls for a
    // short while before it sleeps on the event (and watch), so that a busy
    // host never pays a kernel call to wake it.
    bool WaitForRecords(const std::atomic<LONG>& stop, DWORD timeoutMs = INFINITE,
                        HANDLE watch = nullptr);
    // Wakes a sleeping worker unconditionally (used to stop it).
    void Wake();

    bool Empty() const { return m_head.load(std::memory_order_acquire) == nullptr; }
    HANDLE Event() const { return m_event.Get(); }

private:
    std::atomic<LogRecord*> m_head; // newest first
    CNullHandle m_event;
    std::atomic<LONG> m_sleeping; // the worker waits (or is about to) on the event
};

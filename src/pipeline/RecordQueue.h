// RecordQueue: the logger's queue of records waiting for the worker, with its
// lock and its wake-up event. Host threads Push; the worker waits and takes
// the whole queue in one step. The lock guards the records and the flag that
// says the worker sleeps on the event; it is held for one append or one take.
#pragma once
#include "pipeline/CHandle.h"
#include "pipeline/CSimpleLock.h"
#include "pipeline/LogRecord.h"
#include <atomic>
#include <vector>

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

    // Appends the record; the queue owns it from then on. False when the
    // queue's storage could not grow: the record has then been released.
    bool Push(LogRecord* record);
    // Moves every queued record into batch (which must be empty), oldest
    // first; returns how many.
    size_t TakeAll(std::vector<LogRecord*>& batch);
    // Worker side: returns once records are queued or *stop is nonzero. An
    // idle worker polls for a short while before it sleeps on the event, so
    // that a busy host never pays a kernel call to wake it.
    void WaitForRecords(const std::atomic<LONG>& stop);
    // Wakes a sleeping worker unconditionally (used to stop it).
    void Wake();

    bool Empty() const { return m_count.load(std::memory_order_acquire) == 0; }
    HANDLE Event() const { return m_event.Get(); }

private:
    CSimpleLock m_lock;
    std::vector<LogRecord*> m_records;
    CNullHandle m_event;
    bool m_sleeping;
    std::atomic<size_t> m_count;
};

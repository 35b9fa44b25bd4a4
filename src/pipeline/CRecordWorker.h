// CRecordWorker: the worker thread of one logger with its RecordQueue and
// its stopped and discard flags. Host threads Push; the worker thread runs
// Run and hands each record to Deliver, outside every lock; the controlling
// thread (Open, Close) calls StartWorker and StopWorker, one at a time.
#pragma once
#include "CThread.h"
#include "RecordQueue.h"
#include <atomic>

class CRecordWorker : public CThread
{
public:
    CRecordWorker();
    ~CRecordWorker() override;

    // Clears the flags and starts the thread: 1, or 0 (stopped again) when no
    // thread could be started.
    [[nodiscard]] int StartWorker();
    // Stops the worker: draining delivers every queued record first,
    // discarding releases them undelivered. Returns once the thread has ended.
    void StopWorker(int discard);

    bool IsRunning() const { return m_stopped.load(std::memory_order_acquire) == 0; }
    // Queues a record for delivery; the queue owns it from here on. Never
    // refuses one: the queue links records through their own blocks.
    void Push(LogRecord* record) { m_queue.Push(record); }

    void Run() override;

protected:
    // Delivers one record, on the worker thread; the worker releases it after.
    virtual void Deliver(LogRecord* record) = 0;
    // Called on the worker thread after each batch taken from the queue, once
    // its records have been delivered (or released undelivered).
    virtual void OnBatchDelivered() {}

    RecordQueue m_queue;
    std::atomic<LONG> m_stopped;
    std::atomic<LONG> m_discard;
};

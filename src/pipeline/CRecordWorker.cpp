#include "pipeline/CRecordWorker.h"

CRecordWorker::CRecordWorker() : m_stopped(1), m_discard(0) {}

CRecordWorker::~CRecordWorker() {}

int CRecordWorker::StartWorker()
{
    m_discard.store(0, std::memory_order_release);
    m_stopped.store(0, std::memory_order_release);
    if (!Start())
    {
        m_stopped.store(1, std::memory_order_release);
        return 0;
    }
    return 1;
}

void CRecordWorker::ReleaseAll(std::vector<LogRecord*>& batch, size_t from)
{
    for (size_t i = from; i < batch.size(); ++i)
        ReleaseThrough(batch[i]);
    batch.clear();
}

void CRecordWorker::StopWorker(int discard)
{
    if (m_stopped.load(std::memory_order_acquire))
        return;
    m_stopped.store(1, std::memory_order_release);
    if (discard)
    {
        m_discard.store(1, std::memory_order_release);
        std::vector<LogRecord*> batch;
        m_queue.TakeAll(batch);
        ReleaseAll(batch, 0);
    }
    m_queue.Wake();
    WaitWithMessages();
}

void CRecordWorker::Run()
{
    std::vector<LogRecord*> batch;
    while (!m_stopped.load(std::memory_order_acquire) || !m_queue.Empty())
    {
        m_queue.WaitForRecords(m_stopped);
        const size_t n = m_queue.TakeAll(batch);
        for (size_t i = 0; i < n; ++i)
        {
            if (m_discard.load(std::memory_order_acquire))
            {
                ReleaseAll(batch, i);
                break;
            }
            Deliver(batch[i]);
        }
        batch.clear();
        if (n)
            OnBatchDelivered();
    }
}

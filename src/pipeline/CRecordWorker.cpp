#include "CRecordWorker.h"
#include "RecordHeap.h"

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

namespace
{
// Records whose last reference the worker dropped, returned to the record heap
// a few dozen at a time: one hold of the heap's lock per group, and a hold
// short enough that a host thread allocating meanwhile hardly waits.
class CReleaseGroup
{
public:
    ~CReleaseGroup() { Flush(); }
    void Add(LogRecord* r)
    {
        if (r->release != &ReleaseRecord)
        {
            r->release(r);
            return;
        }
        if (!DropLastReference(r))
            return;
        m_blocks[m_count++] = r;
        if (m_count == kSize)
            Flush();
    }
    void Flush()
    {
        dlfree_many(m_blocks, m_count);
        m_count = 0;
    }

private:
    static const size_t kSize = 32;
    void* m_blocks[kSize];
    size_t m_count = 0;
};

void ReleaseChain(LogRecord* r, CReleaseGroup& group)
{
    while (r)
    {
        LogRecord* next = RecordQueue::NextInChain(r);
        group.Add(r);
        r = next;
    }
}
} // namespace

void CRecordWorker::StopWorker(int discard)
{
    if (m_stopped.load(std::memory_order_acquire))
        return;
    m_stopped.store(1, std::memory_order_release);
    if (discard)
    {
        m_discard.store(1, std::memory_order_release);
        CReleaseGroup group;
        ReleaseChain(m_queue.TakeChain(), group);
    }
    m_queue.Wake();
    WaitWithMessages();
}

void CRecordWorker::Run()
{
    CReleaseGroup group;
    while (!m_stopped.load(std::memory_order_acquire) || !m_queue.Empty())
    {
        m_queue.WaitForRecords(m_stopped);
        LogRecord* r = m_queue.TakeChain();
        if (!r)
            continue;
        while (r)
        {
            if (m_discard.load(std::memory_order_acquire))
            {
                ReleaseChain(r, group);
                break;
            }
            LogRecord* next = RecordQueue::NextInChain(r);
            Deliver(r);
            group.Add(r);
            r = next;
        }
        group.Flush();
        OnBatchDelivered();
    }
}

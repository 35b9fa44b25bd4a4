#include "pipeline/RecordQueue.h"
#include "pipeline/CLocks.h"
#include <new>

namespace
{
// How long an idle worker keeps polling before it sleeps on the event.
const DWORD kIdlePollMs = 50;
} // namespace

RecordQueue::RecordQueue()
    : m_event(CreateEventW(nullptr, FALSE, FALSE, nullptr)), m_sleeping(false), m_count(0)
{
}

RecordQueue::~RecordQueue()
{
    for (LogRecord* r : m_records)
        ReleaseThrough(r);
}

bool RecordQueue::Push(LogRecord* record)
{
    if (!record)
        return true;
    bool wake = false;
    {
        CLocks hold(m_lock);
        try
        {
            m_records.push_back(record);
        }
        catch (...)
        {
            ReleaseThrough(record);
            return false;
        }
        m_count.store(m_records.size(), std::memory_order_release);
        wake = m_sleeping;
        m_sleeping = false;
        // Set under the lock, as every change of the sleeping flag is.
        if (wake)
            SetEvent(m_event.Get());
    }
    return true;
}

size_t RecordQueue::TakeAll(std::vector<LogRecord*>& batch)
{
    CLocks hold(m_lock);
    const size_t n = m_records.size();
    if (n)
    {
        batch.swap(m_records); // both keep their storage: no allocation per batch
        m_records.clear();
        m_count.store(0, std::memory_order_release);
    }
    return n;
}

void RecordQueue::WaitForRecords(const std::atomic<LONG>& stop)
{
    const DWORD start = GetTickCount();
    for (;;)
    {
        if (!Empty() || stop.load(std::memory_order_acquire))
            return;
        if (GetTickCount() - start >= kIdlePollMs)
            break;
        Sleep(1);
    }
    {
        CLocks hold(m_lock);
        if (!m_records.empty())
            return;
        m_sleeping = true;
    }
    if (stop.load(std::memory_order_acquire))
        return;
    if (WaitForSingleObject(m_event.Get(), INFINITE) != WAIT_OBJECT_0)
        Sleep(1); // a failed wait counts as a pass without records
}

void RecordQueue::Wake()
{
    CLocks hold(m_lock);
    m_sleeping = false;
    SetEvent(m_event.Get());
}

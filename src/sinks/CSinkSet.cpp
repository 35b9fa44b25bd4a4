#include "CSinkSet.h"

bool CSinkSet::Add(ILogSink* sink)
{
    if (!sink || m_count == kMostSinks)
        return false;
    m_sinks[m_count++] = sink;
    return true;
}

void CSinkSet::Deliver(LogRecord* record)
{
    try
    {
        m_clock.Resolve(&record->time);
        CRecordText text(m_format, *record);
        for (int i = 0; i < m_count; ++i)
            m_sinks[i]->Deliver(*record, text);
    }
    catch (...)
    {
    }
}

void CSinkSet::BatchDelivered()
{
    for (int i = 0; i < m_count; ++i)
        m_sinks[i]->BatchDelivered();
}

DWORD CSinkSet::WriteOutDue()
{
    DWORD soonest = INFINITE;
    for (int i = 0; i < m_count; ++i)
    {
        const DWORD due = m_sinks[i]->WriteOutDue();
        if (due < soonest)
            soonest = due;
    }
    return soonest;
}

void CSinkSet::WriteOut()
{
    for (int i = 0; i < m_count; ++i)
        m_sinks[i]->WriteOut();
    BatchDelivered();
}

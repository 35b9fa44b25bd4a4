/*
 * Passes each record to the sinks in turn with one shared, lazily rendered text, and keeps the
 * count of text-wanting sinks that Deliver reads.
 */
#include "CSinkSet.h"

bool CSinkSet::Add(ILogSink* sink)
{
    if (!sink || m_count == kMostSinks)
        return false;
    m_sinks[m_count++] = sink;
    // Counting here gives the first batch a valid count before any BatchDelivered.
    CountReaders();
    return true;
}

void CSinkSet::CountReaders()
{
    int readers = 0;
    for (int i = 0; i < m_count; ++i)
        readers += m_sinks[i]->WantsText() ? 1 : 0;
    m_readers = readers;
}

void CSinkSet::Deliver(LogRecord* record)
{
    try
    {
        m_clock.Resolve(&record->time);
        // A count of 0 or 1 permits rendering in place; 2 does not.
        CRecordText text(m_format, *record, m_readers <= 1);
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
    // A callback set meanwhile, or a debugger attached, counts from the next batch on.
    CountReaders();
}

DWORD CSinkSet::WriteOutDue()
{
    // INFINITE is the largest DWORD, so any finite time replaces it and an empty set returns it.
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
    // CLinkSink flushes only in BatchDelivered, its WriteOut being empty.
    BatchDelivered();
}

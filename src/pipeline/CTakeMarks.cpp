#include "CTakeMarks.h"

void (*CTakeMarks::s_stopHook)(int) = nullptr;

CTakeMarks::CTakeMarks() : m_done(nullptr), m_at(nullptr), m_rest(nullptr) {}

void CTakeMarks::MarkTake(LogRecord* newest)
{
    m_done.store(nullptr, std::memory_order_relaxed);
    m_at.store(nullptr, std::memory_order_relaxed);
    m_rest.store(newest, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    ReachStopPoint(kStopBeforeTake);
}

// Each step marks the record it turns, then what follows it, then turns
// its link, then counts it turned; the signal fences keep the compiler from
// reordering those stores, so a thread stopped between any two instructions
// leaves marks that LeftBehind can read.
LogRecord* CTakeMarks::TurnRound(LogRecord* r)
{
    // The marks name r as the whole turn already (MarkTake, before the take).
    LogRecord* oldestFirst = nullptr;
    while (r)
    {
        LogRecord** link = QueueLink(r);
        m_at.store(r, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        LogRecord* next = *link;
        m_rest.store(next, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        *link = oldestFirst;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        ReachStopPoint(kStopInTurn);
        m_done.store(r, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        oldestFirst = r;
        r = next;
    }
    return oldestFirst;
}

LogRecord* CTakeMarks::Reverse(LogRecord* r, LogRecord* tail)
{
    while (r)
    {
        LogRecord** link = QueueLink(r);
        LogRecord* next = *link;
        *link = tail;
        tail = r;
        r = next;
    }
    return tail;
}

void CTakeMarks::Clear()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    m_rest.store(nullptr, std::memory_order_relaxed);
    m_at.store(nullptr, std::memory_order_relaxed);
    m_done.store(nullptr, std::memory_order_relaxed);
}

LogRecord* CTakeMarks::LeftBehind(bool (*stillQueued)(const void*, const LogRecord*),
                                  const void* queue)
{
    LogRecord* done = m_done.load(std::memory_order_relaxed);
    LogRecord* at = m_at.load(std::memory_order_relaxed);
    LogRecord* rest = m_rest.load(std::memory_order_relaxed);
    Clear();
    // Marked, but the take itself did not happen: the records are still
    // queued, and a take of the queue gets them.
    if (!done && !at && rest && stillQueued(queue, rest))
        return nullptr;
    // The record being turned is in neither part when the taker stopped
    // after reading what follows it and before counting it turned.
    if (at && at != rest && at != done)
    {
        *QueueLink(at) = done;
        done = at;
    }
    return Reverse(rest, done);
}

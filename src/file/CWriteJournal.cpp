#include "CWriteJournal.h"

void (*CWriteJournal::s_stopHook)(int) = nullptr;

CWriteJournal::CWriteJournal()
    : m_fillAndTaken(0), m_fill(0), m_sent(0), m_busy(kNothing), m_busySlot(0),
      m_busyStart(UINT64_MAX), m_busyLength(0), m_busyTag(nullptr), m_busySent(0),
      m_trimming(0), m_trimSlot(0), m_trimEnd(0), m_trimKeep(0)
{
}

void CWriteJournal::Clear()
{
    SetFill(0, nullptr);
    m_sent = 0;
}

void CWriteJournal::Begin(LONG kind, DWORD length, const void* tag, LONG slot)
{
    m_busyStart = UINT64_MAX;
    m_busyLength = length;
    m_busyTag = tag;
    m_busySent = m_sent;
    m_busySlot = slot;
    m_busy.store(kind, std::memory_order_release);
}

void CWriteJournal::End(LONG kind, bool ok, DWORD written, const void* tag)
{
    ReachStopPoint(kStopAfterWrite);
    // Counted before the write stops counting as in progress: a thread ended
    // in between leaves it for Settle, which counts from the file position.
    if (kind == kLoad)
        m_sent = m_busySent + written;
    else if (ok)
        SetFill(Fill(), tag);
    ReachStopPoint(kStopAfterCount);
    m_busy.store(kNothing, std::memory_order_release);
    ReachStopPoint(kStopAfterDone);
}

void CWriteJournal::DropSentLoad()
{
    if (m_sent && m_sent >= Fill())
    {
        SetFill(0);
        ReachStopPoint(kStopAfterFillReset);
        m_sent = 0;
    }
}

void CWriteJournal::BeginTrim(uint64_t end, DWORD keep, LONG slot)
{
    m_trimEnd = end;
    m_trimKeep = keep;
    m_trimSlot = slot;
    m_trimming.store(1, std::memory_order_release);
}

void CWriteJournal::Trimmed()
{
    ReachStopPoint(kStopAfterTrim);
    m_sent = m_trimKeep;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    m_trimming.store(0, std::memory_order_release);
}

CWriteJournal::Cut CWriteJournal::Resume()
{
    // The word is what counts: the writer may have ended before its copy followed.
    m_fill = DWORD(m_fillAndTaken.load(std::memory_order_acquire));
    Cut cut{};
    cut.kind = m_busy.load(std::memory_order_acquire);
    cut.slot = m_busySlot;
    cut.start = m_busyStart;
    cut.length = m_busyLength;
    cut.trimming = m_trimming.load(std::memory_order_acquire) != 0;
    cut.trimEnd = m_trimEnd;
    if (cut.trimming)
        cut.slot = m_trimSlot;
    if (cut.kind == kNothing && !cut.trimming)
        DropSentLoad();
    return cut;
}

DWORD CWriteJournal::Settle(const Cut& cut, DWORD got)
{
    if (cut.kind == kNothing)
        return 0;
    m_busy.store(kNothing, std::memory_order_release);
    if (cut.kind == kLoad)
    {
        m_sent = m_busySent + got;
        DropSentLoad();
        return 0;
    }
    if (got == cut.length)
    {
        SetFill(Fill(), m_busyTag);
        return 0;
    }
    return got;
}

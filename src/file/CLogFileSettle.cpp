// CLogFile's exit path: the exiting (or crashing) thread settles what a worker
// that will run no more left (SettleAtExit, TakeOver) and counts what it could
// not write (LostAtExit). Runs once the writer is gone or suspended; no lock.
#include "CLogFile.h"
#include "CFileEndLock.h"

int CLogFile::SettleAtExit()
{
    if (!m_ready.load(std::memory_order_acquire))
        return 0;
    if (m_atExit)
        return File().handle ? 1 : 0; // settled before
    m_atExit = true;
    // No roll-over at exit: the rest goes into the current file, past the
    // limit. A new file's first write makes Wine hand its descriptor over,
    // and a worker ended in the middle of such a hand-over leaves it for the
    // next one (measured: an assertion of Wine's then ends the process).
    m_sizeLimit = 0;
    const CWriteJournal::Cut cut = m_journal.Resume();
    // The journal's write and take-back went to the file being written:
    // before a roll-over's swap that is the one it leaves.
    if (cut.trimming)
    {
        // Ended while taking a cut line back out: the cut is done again
        // (once, whichever side of it the writer ended on).
        EndAt(cut.trimEnd);
        m_journal.Trimmed();
    }
    if (cut.kind != CWriteJournal::kNothing)
        SettleWrite(cut);
    return File().handle ? 1 : 0;
}

int CLogFile::TakeOver()
{
    if (!SettleAtExit())
        return 0;
    FinishChange();
    return File().handle ? 1 : 0;
}

uint32_t CLogFile::LostAtExit() const
{
    uint32_t lines = 0;
    for (DWORD i = m_journal.Sent(); m_cache && i < CacheFill(); ++i)
        lines += m_cache[i] == '\n';
    return m_exitRefused + lines;
}

void CLogFile::SettleWrite(const CWriteJournal::Cut& cut)
{
    // The worker ended inside Put: what of its write reached the file shows
    // in the file position, which only this handle moves.
    FileSlot& file = m_slots[cut.slot & 1];
    DWORD got = 0;
    LARGE_INTEGER zero{}, at{};
    if (cut.start != UINT64_MAX &&
        SetFilePointerEx(file.handle.Get(), zero, &at, FILE_CURRENT) &&
        static_cast<uint64_t>(at.QuadPart) >= cut.start)
    {
        const uint64_t moved = static_cast<uint64_t>(at.QuadPart) - cut.start;
        got = moved < cut.length ? static_cast<DWORD>(moved) : cut.length;
        file.size = cut.start + got;
    }
    // A record that got out in part is taken back out; in append mode a load
    // that got out in part (its writer ended between two of its calls) keeps
    // its whole lines only, as after a failed write: another writer of the
    // file may write next. Both while the ended writer's file-end lock is
    // still held, so that no other writer's text comes behind the cut line.
    CutBack(m_journal.Settle(cut, got));
    if (m_append && cut.kind == CWriteJournal::kLoad)
        TakeBackPartialLoad();
    if (m_append)
        CFileEndLock::ReleaseOrphan(file.handle.Get());
}

void CLogFile::FinishChange()
{
    // The file the swap left current is whole: the one being left when the
    // worker was cut before the swap, the next one after it. It takes the
    // rest; the exit path opens and closes no file.
    m_changing.store(kSteady, std::memory_order_release);
}

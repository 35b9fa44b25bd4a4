#include "CLogFile.h"
#include "CFileEndLock.h"
#include "RecordHeap.h"
#include "CLocks.h"
#include "CTryLocks.h"
#include "ShortBytes.h"
#include <shlwapi.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace
{
constexpr DWORD kLargestLimitMiB = 4094;
// Full numbered files that an append-mode roll-over steps over at most.
constexpr int kMostFullFiles = 10000;
// Bytes one WriteFile call is given at most: a load goes out in pieces this
// large. Measured under Wine on ext4: 4 MiB calls into a new file ran at 0.5
// to 3.5 GB/s, 256 KiB and 1 MiB calls at a steady 5.5 GB/s, 64 KiB ones at
// 4.5 GB/s. On Windows the pieces cost one more call per 256 KiB, no more.
constexpr DWORD kMostPerWrite = 256 * 1024;

} // namespace

CLogFile::CLogFile()
    : m_current(0), m_changing(kSteady), m_cache(nullptr), m_cacheSize(0),
      m_cacheLimit(0), m_onDemand(false), m_continueLast(false), m_sizeLimit(0), m_scanOnFirstRoll(false),
      m_append(false), m_atExit(false), m_exitLockMissed(false), m_exitRefused(0),
      m_cachedSince(0), m_ready(false), m_dailyWanted(false), m_firstDay{},
      m_stamp(CLogNameSet::kStampNone), m_byteOrderMark(false)
{
}

// Close must have run: nothing is flushed here. The handle closes with its
// owner and a cache still held goes back to the record heap.
CLogFile::~CLogFile()
{
    ReleaseCache();
}

int CLogFile::Open(const wchar_t* path, DWORD creationDisposition, DWORD sizeLimitMiB,
                   DWORD cacheBytes)
{
    Close();
    if (!path)
        return 0;
    m_append = creationDisposition == OPEN_ALWAYS;
    m_atExit = false;
    m_exitLockMissed = false;
    m_exitRefused = 0;
    m_changing.store(kSteady, std::memory_order_relaxed);
    m_sizeLimit = sizeLimitMiB <= kLargestLimitMiB ? sizeLimitMiB << 20 : 0;
    if (!OpenFirstFile(path, creationDisposition))
        return 0;
    SwapFiles();
    if (!m_dailyWanted || !m_daily.Start(m_numbering.Path(), m_firstDay) || !m_daily.NameSet(&m_names))
        m_daily.Stop();
    // The files of earlier runs count at Open too, not only at a roll-over.
    PruneOldFiles();

    m_journal.Clear();
    m_cacheLimit = cacheBytes;
    m_cacheSize = m_onDemand ? 0 : cacheBytes;
    if (m_cacheSize)
    {
        m_cache = static_cast<BYTE*>(dlmalloc(cacheBytes));
        if (!m_cache)
        {
            m_cacheSize = 0;
            File().handle.Reset();
            return 0;
        }
    }
    m_ready.store(true, std::memory_order_release);
    return 1;
}

void CLogFile::KeepFiles(DWORD maxFiles, const SYSTEMTIME* day)
{
    m_retention.SetMaxFiles(maxFiles);
    m_dailyWanted = day != nullptr;
    if (day)
        m_firstDay = *day;
}

bool CLogFile::OpenFirstFile(const wchar_t* path, DWORD creationDisposition)
{
    FileSlot& next = Spare();
    next.handle.Reset();
    next.index = 0;
    next.size = 0;
    if (!m_numbering.SetPath(path))
    {
        m_names.Clear();
        return false;
    }
    const wchar_t* fileName = m_numbering.FileName();
    (void)m_names.SetForFile(fileName, m_stamp);
    m_scanOnFirstRoll = m_append;

    CFileHandle file = CRollNumbering::OpenPath(m_numbering.Path(), creationDisposition,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (!file)
        return false;
    if (m_append)
    {
        LARGE_INTEGER zero{};
        if (!SetFilePointerEx(file.Get(), zero, nullptr, FILE_END))
            return false;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.Get(), &size))
        return false;
    if (m_sizeLimit && static_cast<uint64_t>(size.QuadPart) >= m_sizeLimit)
    {
        // The full file stays as it is; writing starts after the highest
        // numbered file of the directory, or in it while another process
        // writes it (or, continuing, while it is below the limit: a full one
        // is stepped over).
        file.Reset();
        m_scanOnFirstRoll = false;
        const int highest = m_numbering.HighestIndexInDirectory();
        const int after = highest > 0 && (m_continueLast || m_numbering.IsWrittenNow(highest))
                              ? highest - 1
                              : highest;
        return OpenNextRollFile(after);
    }
    next.size = static_cast<uint64_t>(size.QuadPart);
    if (!PutByteOrderMark(file.Get(), &next.size))
        return false;
    next.handle = std::move(file);
    return true;
}

void CLogFile::StartDay(const SYSTEMTIME& stamp)
{
    wchar_t path[MAX_PATH];
    if (!m_daily.Advance(stamp, path))
        return; // the day's name doesn't fit: the current file goes on
    BeginChange(kNewDay);
    // What of a load doesn't get out goes to the new file from a line start.
    (void)Flush();
    TakeBackPartialLoad();
    const bool opened = OpenFirstFile(path, m_append ? OPEN_ALWAYS : CREATE_ALWAYS);
    if (opened)
        SwapFiles();
    else
        CloseSlot(File()); // no file, as after a failed roll-over
    m_changing.store(kSteady, std::memory_order_release);
    if (!opened)
        return;
    if (!m_daily.NameSet(&m_names))
        m_daily.Stop();
    PruneOldFiles();
}

void CLogFile::PruneOldFiles()
{
    const int index = File().index;
    if (!m_retention.MaxFiles() || !File().handle)
        return;
    wchar_t current[MAX_PATH];
    if (index ? !m_numbering.BuildName(index, current) : wcslen(m_numbering.Path()) >= MAX_PATH)
        return;
    if (!index)
        wcscpy(current, m_numbering.Path());
    const wchar_t* name = PathFindFileNameW(current);
    m_retention.Prune(current, size_t(name - current), m_names, name);
}

int CLogFile::CachedWrite(const void* bytes, DWORD length, const void* tag)
{
    // Before Open has finished the worker finds no file.
    if (!m_ready.load(std::memory_order_acquire) || !File().handle)
        return 0;
    if (!bytes && length)
        return 0;
    const int written = Write(static_cast<const BYTE*>(bytes), length, tag);
    if (!written && m_atExit)
        ++m_exitRefused;
    return written;
}

int CLogFile::Write(const BYTE* data, DWORD length, const void* tag)
{
    if (m_onDemand)
        GrowCache(length);
    if (!m_cacheSize || !m_cache)
        return WriteThrough(data, length, tag);

    // The fill never exceeds the cache size, so this can't wrap.
    const DWORD fill = CacheFill();
    if (length < m_cacheSize - fill)
    {
        if (!fill)
            m_cachedSince = GetTickCount();
        shortbytes::Copy(reinterpret_cast<char*>(m_cache) + fill,
                         reinterpret_cast<const char*>(data), length);
        m_journal.SetFill(fill + length, tag);
        return 1;
    }

    // The cache goes out first, once: the roll-over that this write may
    // trigger doesn't write it again. When the write fails, the load stays
    // cached (what reached the file is not written twice) and this record is lost.
    if (fill)
    {
        if (!WriteCache())
            return 0;
        if (!RollOverAtLimit())
            return 0;
    }

    if (length > m_cacheSize)
        return WriteThrough(data, length, tag);
    m_cachedSince = GetTickCount();
    memcpy(m_cache, data, length);
    m_journal.SetFill(length, tag);
    return 1;
}

char* CLogFile::CacheRoom(DWORD* room)
{
    if (!m_ready.load(std::memory_order_acquire) || !File().handle || m_onDemand || !m_cache ||
        !m_cacheSize)
        return nullptr;
    // Write's own rule: a text is cached while it is shorter than the room left.
    const DWORD fill = CacheFill();
    *room = m_cacheSize - fill - 1;
    return reinterpret_cast<char*>(m_cache) + fill;
}

void CLogFile::CommitCached(DWORD length, const void* tag)
{
    const DWORD fill = CacheFill();
    if (!fill)
        m_cachedSince = GetTickCount();
    m_journal.SetFill(fill + length, tag);
}

bool CLogFile::Put(const BYTE* bytes, DWORD length, DWORD* written, LONG kind, const void* tag)
{
    *written = 0;
    FileSlot& file = File();
    m_journal.Begin(kind, length, tag, m_current.load(std::memory_order_relaxed));
    bool ok = false;
    if (!m_append)
    {
        m_journal.StartsAt(file.size);
        ok = WriteAll(bytes, length, written);
        file.size += *written;
    }
    else
    {
        // Whole loads at the real end, one process at a time: lines of
        // several processes interleave and none overwrites another. At exit
        // a lock that another process holds is tried for a bounded time
        // once; after that the exit path's writes give up at once.
        CFileEndLock end(file.handle.Get(), !m_atExit           ? CFileEndLock::kWait
                                            : m_exitLockMissed ? CFileEndLock::kNoWait
                                                               : CFileEndLock::kBounded);
        m_exitLockMissed = m_exitLockMissed || !end.Held();
        LARGE_INTEGER zero{}, at{};
        if (end.Held() && SetFilePointerEx(file.handle.Get(), zero, &at, FILE_END))
        {
            file.size = static_cast<uint64_t>(at.QuadPart);
            m_journal.StartsAt(file.size);
            ok = WriteAll(bytes, length, written);
            file.size += *written;
            if (!ok && kind == CWriteJournal::kLoad)
            {
                // Another process may write next: only whole lines stay.
                DWORD keep = *written;
                while (keep && bytes[keep - 1] != '\n')
                    --keep;
                CutBack(*written - keep);
                *written = keep;
            }
        }
    }
    if (!ok && kind == CWriteJournal::kRecord)
    {
        // The record is lost; the part of it that got out is taken back, so
        // the file still ends with a whole record.
        CutBack(*written);
        *written = 0;
    }
    m_journal.End(kind, ok, *written, tag);
    return ok;
}

bool CLogFile::WriteAll(const BYTE* bytes, DWORD length, DWORD* written)
{
    DWORD done = 0;
    bool ok = true;
    while (done < length)
    {
        DWORD count = 0;
        const DWORD ask = length - done < kMostPerWrite ? length - done : kMostPerWrite;
        const BOOL wrote = WriteFile(File().handle.Get(), bytes + done, ask, &count, nullptr);
        done += count;
        if (!wrote || !count)
        {
            ok = false;
            break;
        }
        if (done < length)
            CWriteJournal::ReachStopPoint(CWriteJournal::kStopAfterPiece);
    }
    *written = done;
    return ok;
}

int CLogFile::WriteThrough(const BYTE* bytes, DWORD length, const void* tag)
{
    if (!File().handle)
        return 0;
    DWORD written = 0;
    if (!Put(bytes, length, &written, CWriteJournal::kRecord, tag))
        return 0;
    return RollOverAtLimit() ? 1 : 0;
}

bool CLogFile::WriteCache()
{
    DWORD written = 0;
    const DWORD sent = m_journal.Sent();
    if (!Put(m_cache + sent, CacheFill() - sent, &written, CWriteJournal::kLoad))
        return false;
    // The load counts as wholly sent now: a writer ended from here on leaves
    // that for TakeOver, which empties the cache the same way.
    m_journal.LoadOut();
    return true;
}

void CLogFile::CutBack(DWORD bytes)
{
    LARGE_INTEGER zero{}, position{};
    if (bytes && SetFilePointerEx(File().handle.Get(), zero, &position, FILE_CURRENT) &&
        uint64_t(position.QuadPart) >= bytes)
        EndAt(uint64_t(position.QuadPart) - bytes);
}

void CLogFile::EndAt(uint64_t end)
{
    FileSlot& file = File();
    // Only our own last bytes, at the very end of the file: text that another
    // writer of the shared file put behind them stays. A file that ends there
    // already is left as it is, so a cut done twice cuts once.
    LARGE_INTEGER zero{}, position{}, size{};
    if (end == UINT64_MAX || !SetFilePointerEx(file.handle.Get(), zero, &position, FILE_CURRENT) ||
        !GetFileSizeEx(file.handle.Get(), &size) || position.QuadPart != size.QuadPart ||
        uint64_t(size.QuadPart) <= end)
        return;
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(end);
    if (SetFilePointerEx(file.handle.Get(), to, nullptr, FILE_BEGIN) &&
        SetEndOfFile(file.handle.Get()))
        file.size = end;
}

void CLogFile::TakeBackPartialLoad()
{
    const DWORD sent = m_journal.Sent();
    // Records are lines: what got out up to its last line end stays in the
    // file, the cut line after it is taken back out; the load's rest, from
    // that line on, stays cached (a roll-over writes it to the next file).
    DWORD keep = sent;
    while (keep && m_cache[keep - 1] != '\n')
        --keep;
    if (keep == sent)
        return;
    LARGE_INTEGER zero{}, at{};
    uint64_t end = UINT64_MAX;
    if (SetFilePointerEx(File().handle.Get(), zero, &at, FILE_CURRENT) &&
        uint64_t(at.QuadPart) >= sent - keep)
        end = uint64_t(at.QuadPart) - (sent - keep);
    // Where the file is to end is in the journal before the cut: a writer
    // ended in between leaves it for TakeOver to finish.
    m_journal.BeginTrim(end, keep, m_current.load(std::memory_order_relaxed));
    EndAt(end);
    m_journal.Trimmed();
}

bool CLogFile::RollOverAtLimit()
{
    if (!m_sizeLimit || File().size < m_sizeLimit)
        return true;
    if (!RollOver())
        return false;
    PruneOldFiles();
    return true;
}

bool CLogFile::RollOver()
{
    BeginChange(kRolling);
    // What of a load doesn't get out goes to the next file from a line start.
    (void)Flush();
    TakeBackPartialLoad();
    const int current = File().index;
    int after = current;
    if (m_scanOnFirstRoll)
    {
        // Append mode keeps the numbered files of earlier runs, and joins the
        // one that another process has just rolled over to.
        m_scanOnFirstRoll = false;
        const int highest = m_numbering.HighestIndexInDirectory();
        if (highest > current)
            after = m_numbering.IsWrittenNow(highest) ? highest - 1 : highest;
    }
    // The next file is open before the current one is left: the file being
    // written is always one that can be trusted.
    const bool opened = OpenNextRollFile(after);
    if (opened)
        SwapFiles();
    else
        CloseSlot(File()); // a failed roll-over leaves no file
    m_changing.store(kSteady, std::memory_order_release);
    return opened;
}

bool CLogFile::OpenNextRollFile(int after)
{
    FileSlot& next = Spare();
    for (int skipped = 0; skipped < kMostFullFiles; ++skipped)
    {
        if (after >= INT_MAX || after < 0)
            return false;
        next.index = after + 1;
        next.handle = m_numbering.OpenNumbered(next.index, m_append, &next.size);
        if (next.handle && !PutByteOrderMark(next.handle.Get(), &next.size))
            next.handle.Reset();
        // Append mode: a numbered file that is already full (another
        // process's) is stepped over.
        if (!next.handle || !m_append || !m_sizeLimit || next.size < m_sizeLimit)
            return next.handle.IsValid();
        CloseSlot(next);
        after = next.index;
    }
    return false;
}

void CLogFile::BeginChange(LONG kind)
{
    m_changing.store(kind, std::memory_order_release);
}

void CLogFile::SwapFiles()
{
    // The stop points are the writer's: Open's own swap has none.
    const bool writing = m_ready.load(std::memory_order_relaxed);
    if (writing)
        CWriteJournal::ReachStopPoint(CWriteJournal::kStopBeforeSwap);
    const LONG old = m_current.load(std::memory_order_relaxed);
    m_current.store(1 - old, std::memory_order_release);
    if (writing)
        CWriteJournal::ReachStopPoint(CWriteJournal::kStopAfterSwap);
    CloseSlot(m_slots[old]);
}

void CLogFile::CloseSlot(FileSlot& slot)
{
    // Let go of before it is closed: a thread ended in between leaves a
    // handle open, never one closed twice.
    CFileHandle closing(slot.handle.Release());
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void CLogFile::GrowCache(DWORD length)
{
    const DWORD kFirstBlock = 4096;
    // Room enough already, or as large as it may be.
    const DWORD fill = CacheFill();
    if (uint64_t(fill) + length < m_cacheSize || m_cacheSize >= m_cacheLimit)
        return;
    uint64_t size = m_cacheSize ? uint64_t(m_cacheSize) * 2 : kFirstBlock;
    while (size <= uint64_t(fill) + length && size < m_cacheLimit)
        size *= 2;
    if (size > m_cacheLimit)
        size = m_cacheLimit;
    BYTE* grown = static_cast<BYTE*>(dlmalloc(size_t(size)));
    if (!grown)
        return;
    if (fill)
        memcpy(grown, m_cache, fill);
    dlfree(m_cache);
    m_cache = grown;
    m_cacheSize = DWORD(size);
}

int CLogFile::ReturnCache()
{
    if (CacheFill() && !Flush())
        return 0;
    if (m_onDemand)
    {
        dlfree(m_cache);
        m_cache = nullptr;
        m_cacheSize = 0;
    }
    return 1;
}

int CLogFile::Flush()
{
    if (!File().handle)
        return 0;
    if (!CacheFill())
        return 1;
    return WriteCache() ? 1 : 0;
}

int CLogFile::WriteOut()
{
    if (!Flush())
        return 0;
    return RollOverAtLimit() ? 1 : 0;
}

DWORD CLogFile::WriteOutDue(DWORD intervalMs) const
{
    if (!CacheFill() || !File().handle)
        return INFINITE;
    // A piece's worth goes out at once: the worker asks between batches.
    if (CacheFill() >= kMostPerWrite)
        return 0;
    const DWORD waited = GetTickCount() - m_cachedSince;
    return waited >= intervalMs ? 0 : intervalMs - waited;
}

void CLogFile::Close()
{
    m_ready.store(false, std::memory_order_release);
    if (File().handle)
    {
        // Of a last load that can't get out, the file keeps the lines that
        // got out whole; the rest is lost.
        (void)Flush();
        TakeBackPartialLoad();
        CloseSlot(File());
    }
    CloseSlot(Spare());
    ReleaseCache();
}

void CLogFile::ReleaseCache()
{
    dlfree(m_cache);
    m_cache = nullptr;
    m_cacheSize = 0;
    m_journal.Clear();
}

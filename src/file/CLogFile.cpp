#include "CLogFile.h"
#include "CFileEndLock.h"
#include "RecordHeap.h"
#include "CLocks.h"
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

} // namespace

CLogFile::CLogFile()
    : m_cache(nullptr), m_cacheSize(0), m_cacheLimit(0), m_onDemand(false), m_fileSize(0),
      m_sizeLimit(0), m_rollIndex(0), m_scanOnFirstRoll(false), m_append(false), m_atExit(false),
      m_cachedSince(0), m_ready(false), m_dailyWanted(false), m_firstDay{}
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
    m_sizeLimit = sizeLimitMiB <= kLargestLimitMiB ? sizeLimitMiB << 20 : 0;
    if (!OpenFirstFile(path, creationDisposition))
        return 0;
    if (!m_dailyWanted || !m_daily.Start(m_numbering.Path(), m_firstDay) || !m_daily.NameSet(&m_names))
        m_daily.Stop();
    if (m_rollIndex)
        PruneOldFiles(); // the file was full: that was a roll-over

    m_journal.Clear();
    m_cacheLimit = cacheBytes;
    m_cacheSize = m_onDemand ? 0 : cacheBytes;
    if (m_cacheSize)
    {
        m_cache = static_cast<BYTE*>(dlmalloc(cacheBytes));
        if (!m_cache)
        {
            m_cacheSize = 0;
            m_file.Reset();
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
    CLocks hold(m_lock);
    if (!m_numbering.SetPath(path))
    {
        m_names.Clear();
        return false;
    }
    const wchar_t* fileName = m_numbering.FileName();
    const wchar_t* extension = PathFindExtensionW(fileName);
    (void)m_names.Set(fileName, size_t(extension - fileName), extension, false);
    m_rollIndex = 0;
    m_fileSize = 0;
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
    m_fileSize = static_cast<uint64_t>(size.QuadPart);
    m_file = std::move(file);

    if (m_sizeLimit && m_fileSize >= m_sizeLimit)
    {
        // The full file stays as it is; writing starts after the highest
        // numbered file of the directory, or in it while another process
        // writes it.
        m_file.Reset();
        m_scanOnFirstRoll = false;
        const int highest = m_numbering.HighestIndexInDirectory();
        const int after = highest > 0 && m_numbering.IsWrittenNow(highest) ? highest - 1 : highest;
        if (!OpenNextRollFile(after))
            return false;
    }
    return true;
}

void CLogFile::StartDay(const SYSTEMTIME& stamp)
{
    wchar_t path[MAX_PATH];
    if (!m_daily.Advance(stamp, path))
        return; // the day's name doesn't fit: the current file goes on
    {
        CLocks hold(m_lock);
        // What of a load doesn't get out goes to the new file from a line start.
        (void)Flush();
        TakeBackPartialLoad();
        m_file.Reset();
        if (!OpenFirstFile(path, m_append ? OPEN_ALWAYS : CREATE_ALWAYS))
        {
            m_file.Reset();
            return;
        }
        if (!m_daily.NameSet(&m_names))
            m_daily.Stop();
    }
    PruneOldFiles();
}

void CLogFile::PruneOldFiles()
{
    if (!m_retention.MaxFiles() || !m_file)
        return;
    wchar_t current[MAX_PATH];
    if (m_rollIndex ? !m_numbering.BuildName(m_rollIndex, current)
                    : wcslen(m_numbering.Path()) >= MAX_PATH)
        return;
    if (!m_rollIndex)
        wcscpy(current, m_numbering.Path());
    const wchar_t* name = PathFindFileNameW(current);
    m_retention.Prune(current, size_t(name - current), m_names, name);
}

int CLogFile::CachedWrite(const void* bytes, DWORD length, const void* tag)
{
    // Before Open has finished the worker finds no file.
    if (!m_ready.load(std::memory_order_acquire) || !m_file)
        return 0;
    if (!bytes && length)
        return 0;
    const BYTE* data = static_cast<const BYTE*>(bytes);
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

bool CLogFile::Put(const BYTE* bytes, DWORD length, DWORD* written, LONG kind, const void* tag)
{
    *written = 0;
    m_journal.Begin(kind, length, tag, 0);
    bool ok = false;
    if (!m_append)
    {
        m_journal.StartsAt(m_fileSize);
        ok = WriteAll(bytes, length, written);
        m_fileSize += *written;
    }
    else
    {
        // Whole loads at the real end, one process at a time: lines of
        // several processes interleave and none overwrites another.
        CFileEndLock end(m_file.Get(), m_atExit);
        LARGE_INTEGER zero{}, at{};
        if (end.Held() && SetFilePointerEx(m_file.Get(), zero, &at, FILE_END))
        {
            m_fileSize = static_cast<uint64_t>(at.QuadPart);
            m_journal.StartsAt(m_fileSize);
            ok = WriteAll(bytes, length, written);
            m_fileSize += *written;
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
        const BOOL wrote = WriteFile(m_file.Get(), bytes + done, length - done, &count, nullptr);
        done += count;
        if (!wrote || !count)
        {
            ok = false;
            break;
        }
    }
    *written = done;
    return ok;
}

int CLogFile::WriteThrough(const BYTE* bytes, DWORD length, const void* tag)
{
    if (!m_file)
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
    if (bytes && SetFilePointerEx(m_file.Get(), zero, &position, FILE_CURRENT) &&
        uint64_t(position.QuadPart) >= bytes)
        EndAt(uint64_t(position.QuadPart) - bytes);
}

void CLogFile::EndAt(uint64_t end)
{
    // Only our own last bytes, at the very end of the file: text that another
    // writer of the shared file put behind them stays. A file that ends there
    // already is left as it is, so a cut done twice cuts once.
    LARGE_INTEGER zero{}, position{}, size{};
    if (end == UINT64_MAX || !SetFilePointerEx(m_file.Get(), zero, &position, FILE_CURRENT) ||
        !GetFileSizeEx(m_file.Get(), &size) || position.QuadPart != size.QuadPart ||
        uint64_t(size.QuadPart) <= end)
        return;
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(end);
    if (SetFilePointerEx(m_file.Get(), to, nullptr, FILE_BEGIN) && SetEndOfFile(m_file.Get()))
        m_fileSize = end;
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
    if (SetFilePointerEx(m_file.Get(), zero, &at, FILE_CURRENT) &&
        uint64_t(at.QuadPart) >= sent - keep)
        end = uint64_t(at.QuadPart) - (sent - keep);
    // Where the file is to end is in the journal before the cut: a writer
    // ended in between leaves it for TakeOver to finish.
    m_journal.BeginTrim(end, keep, 0);
    EndAt(end);
    m_journal.Trimmed();
}

bool CLogFile::RollOverAtLimit()
{
    if (!m_sizeLimit || m_fileSize < m_sizeLimit)
        return true;
    if (!RollOver())
        return false;
    PruneOldFiles();
    return true;
}

bool CLogFile::RollOver()
{
    CLocks hold(m_lock);
    // What of a load doesn't get out goes to the next file from a line start.
    (void)Flush();
    TakeBackPartialLoad();
    m_file.Reset();
    int after = m_rollIndex;
    if (m_scanOnFirstRoll)
    {
        // Append mode keeps the numbered files of earlier runs, and joins the
        // one that another process has just rolled over to.
        m_scanOnFirstRoll = false;
        const int highest = m_numbering.HighestIndexInDirectory();
        if (highest > m_rollIndex)
            after = m_numbering.IsWrittenNow(highest) ? highest - 1 : highest;
    }
    return OpenNextRollFile(after);
}

bool CLogFile::OpenNextRollFile(int after)
{
    for (int skipped = 0; skipped < kMostFullFiles; ++skipped)
    {
        if (after >= INT_MAX || after < 0)
            return false;
        m_rollIndex = after + 1;
        m_file = m_numbering.OpenNumbered(m_rollIndex, m_append, &m_fileSize);
        // Append mode: a numbered file that is already full (another
        // process's) is stepped over.
        if (!m_file || !m_append || !m_sizeLimit || m_fileSize < m_sizeLimit)
            return m_file.IsValid();
        m_file.Reset();
        after = m_rollIndex;
    }
    return false;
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
    if (!m_file)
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
    if (!CacheFill() || !m_file)
        return INFINITE;
    const DWORD waited = GetTickCount() - m_cachedSince;
    return waited >= intervalMs ? 0 : intervalMs - waited;
}

int CLogFile::TakeOver()
{
    if (!m_ready.load(std::memory_order_acquire))
        return 0;
    // A roll-over that the worker didn't finish leaves no file to trust.
    if (!TryEnterCriticalSection(m_lock.Section()))
        return 0;
    LeaveCriticalSection(m_lock.Section());
    if (!m_file)
        return 0;
    m_atExit = true;
    const CWriteJournal::Cut cut = m_journal.Resume();
    if (cut.trimming)
    {
        // Ended while taking a cut line back out: the cut is done again
        // (once, whichever side of it the writer ended on).
        EndAt(cut.trimEnd);
        m_journal.Trimmed();
    }
    if (cut.kind == CWriteJournal::kNothing)
        return 1;
    // The worker ended inside Put: what of its write reached the file shows
    // in the file position, which only this handle moves.
    DWORD got = 0;
    LARGE_INTEGER zero{}, at{};
    if (cut.start != UINT64_MAX && SetFilePointerEx(m_file.Get(), zero, &at, FILE_CURRENT) &&
        static_cast<uint64_t>(at.QuadPart) >= cut.start)
    {
        const uint64_t moved = static_cast<uint64_t>(at.QuadPart) - cut.start;
        got = moved < cut.length ? static_cast<DWORD>(moved) : cut.length;
        m_fileSize = cut.start + got;
    }
    if (m_append)
        CFileEndLock::ReleaseOrphan(m_file.Get());
    CutBack(m_journal.Settle(cut, got));
    return 1;
}

void CLogFile::Close()
{
    m_ready.store(false, std::memory_order_release);
    if (m_file)
    {
        // Of a last load that can't get out, the file keeps the lines that
        // got out whole; the rest is lost.
        (void)Flush();
        TakeBackPartialLoad();
        m_file.Reset();
    }
    ReleaseCache();
}

void CLogFile::ReleaseCache()
{
    dlfree(m_cache);
    m_cache = nullptr;
    m_cacheSize = 0;
    m_journal.Clear();
}

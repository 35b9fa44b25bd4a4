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

// The security attributes of every log file: its handle is never inherited,
// so a program that the logger starts can't keep the file open.
SECURITY_ATTRIBUTES NotInherited()
{
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof(attributes);
    attributes.lpSecurityDescriptor = nullptr;
    attributes.bInheritHandle = FALSE;
    return attributes;
}

// Copies text of length characters into a MAX_PATH buffer; false when it
// doesn't fit with its NUL.
bool CopyBounded(wchar_t (&destination)[MAX_PATH], const wchar_t* text, size_t length)
{
    if (length >= MAX_PATH)
        return false;
    wmemcpy(destination, text, length);
    destination[length] = L'\0';
    return true;
}
} // namespace

void (*CLogFile::s_stopHook)(int) = nullptr;

CLogFile::CLogFile()
    : m_cache(nullptr), m_cacheSize(0), m_cacheLimit(0), m_onDemand(false), m_fillAndTaken(0),
      m_fill(0), m_cacheSent(0), m_fileSize(0), m_sizeLimit(0), m_rollIndex(0),
      m_scanOnFirstRoll(false), m_append(false), m_atExit(false), m_cachedSince(0),
      m_busy(kWritingNothing), m_busyStart(UINT64_MAX), m_busyLength(0), m_busyTag(nullptr),
      m_busySent(0), m_ready(false), m_dailyWanted(false), m_firstDay{}
{
    m_fullPath[0] = L'\0';
    m_fileName[0] = L'\0';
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
    if (!m_dailyWanted || !m_daily.Start(m_fullPath, m_firstDay) || !m_daily.NameSet(&m_names))
        m_daily.Stop();
    if (m_rollIndex)
        PruneOldFiles(); // the file was full: that was a roll-over

    SetFill(0, nullptr);
    m_cacheSent = 0;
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
    {
        // A longer path would name another file once cut.
        CLocks pathHold(m_pathLock);
        if (!CopyBounded(m_fullPath, path, wcsnlen(path, MAX_PATH)))
        {
            m_fullPath[0] = L'\0';
            m_fileName[0] = L'\0';
            m_names.Clear();
            return false;
        }
    }
    const wchar_t* fileName = PathFindFileNameW(m_fullPath);
    CopyBounded(m_fileName, fileName, wcslen(fileName));
    const wchar_t* extension = PathFindExtensionW(m_fileName);
    (void)m_names.Set(m_fileName, size_t(extension - m_fileName), extension, false);
    m_rollIndex = 0;
    m_fileSize = 0;
    m_scanOnFirstRoll = m_append;

    SECURITY_ATTRIBUTES attributes = NotInherited();
    CFileHandle file(CreateFileW(m_fullPath, GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                                 creationDisposition, FILE_ATTRIBUTE_NORMAL, nullptr));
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
        const int highest = HighestIndexInDirectory();
        const int after = highest > 0 && IsWrittenNow(highest) ? highest - 1 : highest;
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
    if (m_rollIndex ? !BuildRollName(m_rollIndex, current)
                    : !CopyBounded(current, m_fullPath, wcslen(m_fullPath)))
        return;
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
        SetFill(fill + length, tag);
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
    SetFill(length, tag);
    return 1;
}

bool CLogFile::Put(const BYTE* bytes, DWORD length, DWORD* written, LONG kind, const void* tag)
{
    *written = 0;
    m_busyStart = UINT64_MAX;
    m_busyLength = length;
    m_busyTag = tag;
    m_busySent = m_cacheSent;
    m_busy.store(kind, std::memory_order_release);
    bool ok = false;
    if (!m_append)
    {
        m_busyStart = m_fileSize;
        std::atomic_signal_fence(std::memory_order_seq_cst);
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
            m_busyStart = m_fileSize;
            std::atomic_signal_fence(std::memory_order_seq_cst);
            ok = WriteAll(bytes, length, written);
            m_fileSize += *written;
            if (!ok && kind == kWritingLoad)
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
    if (!ok && kind == kWritingRecord)
    {
        // The record is lost; the part of it that got out is taken back, so
        // the file still ends with a whole record.
        CutBack(*written);
        *written = 0;
    }
    ReachStopPoint(kStopAfterWrite);
    // Counted before the write stops counting as in progress: a thread ended
    // in between leaves it for TakeOver to settle from the file position.
    if (kind == kWritingLoad)
        m_cacheSent = m_busySent + *written;
    else if (ok)
        SetFill(CacheFill(), tag);
    ReachStopPoint(kStopAfterCount);
    m_busy.store(kWritingNothing, std::memory_order_release);
    ReachStopPoint(kStopAfterDone);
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
    if (!Put(bytes, length, &written, kWritingRecord, tag))
        return 0;
    return RollOverAtLimit() ? 1 : 0;
}

bool CLogFile::WriteCache()
{
    DWORD written = 0;
    const bool ok = Put(m_cache + m_cacheSent, CacheFill() - m_cacheSent, &written, kWritingLoad);
    if (!ok)
        return false;
    // The load counts as wholly sent now: a writer ended from here on leaves
    // that for TakeOver, which empties the cache the same way.
    ReachStopPoint(kStopAfterLoadOut);
    DropSentLoad();
    return true;
}

void CLogFile::DropSentLoad()
{
    if (m_cacheSent && m_cacheSent >= CacheFill())
    {
        SetFill(0);
        ReachStopPoint(kStopAfterFillReset);
        m_cacheSent = 0;
    }
}

void CLogFile::CutBack(DWORD bytes)
{
    if (!bytes)
        return;
    // Only our own last bytes, at the very end of the file: text that another
    // writer of the shared file put behind them stays.
    LARGE_INTEGER zero{}, position{}, size{};
    if (!SetFilePointerEx(m_file.Get(), zero, &position, FILE_CURRENT) ||
        !GetFileSizeEx(m_file.Get(), &size) || position.QuadPart != size.QuadPart ||
        position.QuadPart < LONGLONG(bytes))
        return;
    LARGE_INTEGER back;
    back.QuadPart = -static_cast<LONGLONG>(bytes);
    if (SetFilePointerEx(m_file.Get(), back, nullptr, FILE_CURRENT) && SetEndOfFile(m_file.Get()))
        m_fileSize = m_fileSize >= bytes ? m_fileSize - bytes : 0;
}

void CLogFile::TakeBackPartialLoad()
{
    if (!m_cacheSent)
        return;
    // Records are lines: what got out up to its last line end stays in the
    // file, the cut line after it is taken back out; the load's rest, from
    // that line on, stays cached (a roll-over writes it to the next file).
    DWORD keep = m_cacheSent;
    while (keep && m_cache[keep - 1] != '\n')
        --keep;
    CutBack(m_cacheSent - keep);
    m_cacheSent = 0;
    const DWORD rest = CacheFill() - keep;
    memmove(m_cache, m_cache + keep, rest);
    SetFill(rest);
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
        const int highest = HighestIndexInDirectory();
        if (highest > m_rollIndex)
            after = IsWrittenNow(highest) ? highest - 1 : highest;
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
        m_file = OpenRollFile(m_rollIndex);
        // Append mode: a numbered file that is already full (another
        // process's) is stepped over.
        if (!m_file || !m_append || !m_sizeLimit || m_fileSize < m_sizeLimit)
            return m_file.IsValid();
        m_file.Reset();
        after = m_rollIndex;
    }
    return false;
}

bool CLogFile::IsWrittenNow(int index) const
{
    wchar_t name[MAX_PATH];
    if (!BuildRollName(index, name))
        return false;
    // Refusing to share writing fails while any handle writes the file.
    CFileHandle probe(CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    return !probe && GetLastError() == ERROR_SHARING_VIOLATION;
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
    if (!CTryLocks(m_lock).Held())
        return 0;
    if (!m_file)
        return 0;
    m_atExit = true;
    // The word is what counts: the writer may have ended before its copy followed.
    m_fill = DWORD(m_fillAndTaken.load(std::memory_order_acquire));
    const LONG kind = m_busy.load(std::memory_order_acquire);
    if (kind == kWritingNothing)
    {
        DropSentLoad();
        return 1;
    }
    // The worker ended inside Put: what of its write reached the file shows
    // in the file position, which only this handle moves.
    DWORD got = 0;
    LARGE_INTEGER zero{}, at{};
    if (m_busyStart != UINT64_MAX && SetFilePointerEx(m_file.Get(), zero, &at, FILE_CURRENT) &&
        static_cast<uint64_t>(at.QuadPart) >= m_busyStart)
    {
        const uint64_t moved = static_cast<uint64_t>(at.QuadPart) - m_busyStart;
        got = moved < m_busyLength ? static_cast<DWORD>(moved) : m_busyLength;
        m_fileSize = m_busyStart + got;
    }
    if (m_append)
        CFileEndLock::ReleaseOrphan(m_file.Get());
    m_busy.store(kWritingNothing, std::memory_order_release);
    if (kind == kWritingLoad)
    {
        m_cacheSent = m_busySent + got;
        DropSentLoad();
    }
    else if (got == m_busyLength)
    {
        SetFill(CacheFill(), m_busyTag);
    }
    else
    {
        CutBack(got);
    }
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
    SetFill(0, nullptr);
    m_cacheSent = 0;
}

int CLogFile::CopyPath(wchar_t* destination, size_t destinationChars) const
{
    CLocks hold(m_pathLock);
    const size_t length = wcslen(m_fullPath);
    if (!destination || destinationChars <= length)
        return 0;
    wmemcpy(destination, m_fullPath, length + 1);
    return 1;
}

CFileHandle CLogFile::OpenRollFile(int index)
{
    m_fileSize = 0;
    wchar_t name[MAX_PATH];
    if (!BuildRollName(index, name))
        return CFileHandle();
    SECURITY_ATTRIBUTES attributes = NotInherited();
    if (!m_append)
        return CFileHandle(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                       &attributes, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    CFileHandle file(CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (file && !GetFileSizeEx(file.Get(), &size))
        return CFileHandle();
    m_fileSize = static_cast<uint64_t>(size.QuadPart);
    return file;
}

// name_N.ext beside the first file: its path with the file-name part replaced.
bool CLogFile::BuildRollName(int index, wchar_t (&name)[MAX_PATH]) const
{
    const wchar_t* fileName = PathFindFileNameW(m_fullPath);
    const size_t directoryLength = static_cast<size_t>(fileName - m_fullPath);
    const wchar_t* extension = PathFindExtensionW(m_fileName);
    const size_t stemLength = static_cast<size_t>(extension - m_fileName);
    wchar_t number[16];
    const int numberLength = swprintf(number, 16, L"_%d", index);
    if (numberLength <= 0)
        return false;
    const size_t total =
        directoryLength + stemLength + static_cast<size_t>(numberLength) + wcslen(extension);
    if (total >= MAX_PATH)
        return false;
    wchar_t* out = name;
    out = wmemcpy(out, m_fullPath, directoryLength) + directoryLength;
    out = wmemcpy(out, m_fileName, stemLength) + stemLength;
    out = wmemcpy(out, number, static_cast<size_t>(numberLength)) + numberLength;
    wcscpy(out, extension);
    return true;
}

int CLogFile::HighestIndexInDirectory() const
{
    // Base: the name without its extension and an underscore, app_ for app.log.
    const wchar_t* extension = PathFindExtensionW(m_fileName);
    const size_t stemLength = static_cast<size_t>(extension - m_fileName);
    wchar_t base[MAX_PATH + 1];
    wmemcpy(base, m_fileName, stemLength);
    base[stemLength] = L'_';
    base[stemLength + 1] = L'\0';

    const wchar_t* fileName = PathFindFileNameW(m_fullPath);
    const size_t directoryLength = static_cast<size_t>(fileName - m_fullPath);
    wchar_t pattern[MAX_PATH];
    if (directoryLength + 4 >= MAX_PATH)
        return 0;
    wmemcpy(pattern, m_fullPath, directoryLength);
    wcscpy(pattern + directoryLength, L"*.*");

    WIN32_FIND_DATAW entry;
    CFindHandle find(FindFirstFileW(pattern, &entry));
    if (!find)
        return 0;
    int highest = 0;
    do
    {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        // The base may stand anywhere in the name, whatever the extension.
        const wchar_t* hit = wcsstr(entry.cFileName, base);
        if (!hit)
            continue;
        const int value = _wtoi(hit + stemLength + 1);
        if (value > highest)
            highest = value;
    } while (FindNextFileW(find.Get(), &entry));
    return highest;
}

// CLogFile owns one logger's log file: the handle, the write cache (a record
// heap block) and the roll-over to numbered files name_N.ext. The host thread
// opens and closes it; between the two only the worker thread writes. m_lock
// is held during a roll-over; m_ready publishes a finished Open to the worker.
#pragma once
#include "CHandle.h"
#include "CSimpleLock.h"
#include <windows.h>
#include <atomic>
#include <cstddef>
#include <cstdint>

class CLogFile
{
public:
    CLogFile();
    virtual ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    // Opens path (at most 259 characters) with CREATE_ALWAYS or OPEN_ALWAYS
    // (append; writing continues at the end). sizeLimitMiB below 4095 sets the
    // roll-over size, anything else means no limit; cacheBytes 0 writes every
    // record at once. In append mode a file already at the limit is left alone
    // and writing starts after the highest name_N found in its directory, and
    // the first roll-over of the run continues after that highest N as well.
    // A file still open from an earlier Open is flushed and closed first.
    // Returns 1, or 0 with no file open.
    [[nodiscard]] int Open(const wchar_t* path, DWORD creationDisposition, DWORD sizeLimitMiB,
                           DWORD cacheBytes);

    // Worker thread: appends bytes through the cache. 1 when cached or written,
    // 0 when no file is open or a write or a roll-over failed (these bytes are
    // then lost; cached bytes that didn't reach the file stay cached). A file
    // never ends in a cut line: a record that only partly got out is taken
    // back; a cache load is completed by a later write, or cut back to its last
    // line end when the file is left (roll-over, Close).
    [[nodiscard]] int CachedWrite(const void* bytes, DWORD length);

    // Writes what the cache holds. 1 when the cache is empty afterwards, 0 when
    // no file is open or a write failed (the load stays cached; what of it got
    // out is not written again).
    [[nodiscard]] int Flush();

    // After the worker has stopped: flushes, closes the file, frees the cache.
    void Close();

    // The path that Open was last given ("" before the first Open); a
    // roll-over doesn't change it.
    const wchar_t* Path() const { return m_fullPath; }
    // Copies Path() and its NUL into destination of destinationChars wide
    // characters: 1, or 0 without writing when it doesn't fit or is null.
    [[nodiscard]] int CopyPath(wchar_t* destination, size_t destinationChars) const;

    // State for the host while the worker isn't writing (before it starts or
    // after it has stopped).
    bool IsOpen() const { return m_file.IsValid(); }
    DWORD SizeLimit() const { return m_sizeLimit; }
    DWORD CacheSize() const { return m_cacheSize; }
    int RollIndex() const { return m_rollIndex; }

private:
    // Writes one record now, whole or not at all, and rolls over at the limit.
    [[nodiscard]] int WriteThrough(const BYTE* bytes, DWORD length);
    // Writes until all is out or a write fails; *written gets what got out.
    [[nodiscard]] bool WriteAll(const BYTE* bytes, DWORD length, DWORD* written);
    // Writes the cache's load from where an earlier attempt stopped.
    [[nodiscard]] bool WriteCache();
    // Removes the last bytes written from the end of the file.
    void CutBack(DWORD bytes);
    // Before the file is left: takes a cache load's cut last line back out of
    // the file, so that it ends at a line end.
    void TakeBackPartialLoad();
    [[nodiscard]] bool RollOverAtLimit();
    [[nodiscard]] bool RollOver();
    // Creates name_N.ext (replacing one that exists); invalid on failure or
    // when the name would be longer than 259 characters.
    CFileHandle OpenRollFile(int index);
    [[nodiscard]] bool BuildRollName(int index, wchar_t (&name)[MAX_PATH]) const;
    // Largest N after "name_" in the names of the files beside the log file.
    int HighestIndexInDirectory() const;
    void ReleaseCache();

    wchar_t m_fullPath[MAX_PATH];
    wchar_t m_fileName[MAX_PATH];
    CFileHandle m_file;
    BYTE* m_cache;
    DWORD m_cacheSize;
    DWORD m_cacheFill;
    DWORD m_cacheSent; // leading bytes of the load that are already in the file
    uint64_t m_fileSize;
    DWORD m_sizeLimit;
    int m_rollIndex;
    bool m_scanOnFirstRoll;
    std::atomic<bool> m_ready;
    CSimpleLock m_lock;
};

// CLogFile owns one logger's log file: the handle, the write cache (a record
// heap block), the roll-over to numbered files name_N.ext, a new file each day
// and the deletion of old files. The host thread opens and closes it; between
// the two only the worker thread writes (or the exiting thread, once the
// worker is gone). m_lock is held during a roll-over and a change of day,
// m_pathLock while the path is written or copied; m_ready publishes a
// finished Open to the worker. In append mode
// every write takes the file-end lock, shared with the other processes
// writing the file.
#pragma once
#include "CDailyName.h"
#include "CHandle.h"
#include "CLogNameSet.h"
#include "CLogRetention.h"
#include "CSimpleLock.h"
#include <windows.h>
#include <atomic>
#include <cstddef>
#include <cstdint>

static_assert(sizeof(void*) == 4, "a tag and the cache's fill share one 64-bit word");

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
    // the first roll-over of the run continues after that highest N as well,
    // unless another process writes name_N right now: then this one joins it.
    // Append mode writes whole loads at the file's real end, so several
    // processes can share a file, and rolls over on its real size; later
    // roll-overs continue an existing numbered file below the limit instead of
    // replacing it. A file still open from an earlier Open is flushed and
    // closed first. Returns 1, or 0 with no file open.
    [[nodiscard]] int Open(const wchar_t* path, DWORD creationDisposition, DWORD sizeLimitMiB,
                           DWORD cacheBytes);

    // For the next Open: after each roll-over keep maxFiles files of the log
    // beside the one being written (0 keeps all; see CLogRetention). With
    // day, the date that Open's path was named for (folder\stem_YYYY_MM_DD.ext),
    // the log moves to a new file for each later day (see FollowDate), and
    // the files of every day count as the log's files.
    void KeepFiles(DWORD maxFiles, const SYSTEMTIME* day);
    // For the next Open: the stamp that the log path resolution put behind
    // the stem of Open's name (kStampNone: none); every name of the folder
    // with the same stem and such a stamp counts as the log's own (the files
    // of earlier runs and days), so that the number kept applies to them too.
    // A name that doesn't end in a valid stamp counts only itself.
    void CountStampedNames(CLogNameSet::Stamp stamp) { m_stamp = stamp; }
    // For the next Open: with on, each file the log creates or finds empty
    // starts with the UTF-8 byte-order mark EF BB BF.
    void MarkNewFiles(bool on) { m_byteOrderMark = on; }

    // Worker thread, before a record is written: with a file each day, a
    // record stamped on a later day than the current file's starts that
    // day's file (created or continued as Open would; roll-over numbers start
    // again; a failure to open it leaves no file, as a failed roll-over does).
    void FollowDate(const SYSTEMTIME& stamp)
    {
        if (m_daily.IsLater(stamp))
            StartDay(stamp);
    }

    // Worker thread: appends bytes through the cache. 1 when cached or written,
    // 0 when no file is open or a write or a roll-over failed (these bytes are
    // then lost, unless they were written through and only the roll-over
    // after them failed; cached bytes that didn't reach the file stay cached). A file
    // never ends in a cut line: a record that only partly got out is taken
    // back; a cache load is completed by a later write, or cut back to its last
    // line end when the file is left (roll-over, Close). A tag (null: none)
    // names the text: the step that puts it in the cache, or the end of its
    // write through to the file, also makes HasTaken(tag) true.
    [[nodiscard]] int CachedWrite(const void* bytes, DWORD length, const void* tag = nullptr);
    // Exit path, after TakeOver: true when the text last written with tag is
    // in the cache or the file, so that it must not be written again. Null: false.
    bool HasTaken(const void* tag) const { return tag && TakenTag() == tag; }
    // Worker thread: the tagged text is done with (its tag, an address, may
    // name something else from now on).
    void ForgetTaken()
    {
        if (TakenTag())
            SetFill(CacheFill(), nullptr);
    }

    // Writes what the cache holds. 1 when the cache is empty afterwards, 0 when
    // no file is open or a write failed (the load stays cached; what of it got
    // out is not written again).
    [[nodiscard]] int Flush();
    // Worker thread: Flush, then the roll-over that the size may call for.
    [[nodiscard]] int WriteOut();
    // Milliseconds until the oldest cached byte has waited intervalMs: 0 when
    // that time has come, INFINITE when the cache is empty.
    DWORD WriteOutDue(DWORD intervalMs) const;

    // The exiting (or crashing) thread takes the file over from a worker that
    // will run no more: settles a write the worker was inside of, and from
    // then on waits for no lock of another process longer than a few
    // milliseconds. 0 when the file can't be used (not open, or a roll-over
    // left half done). A record written through that wholly reached the file
    // before the worker died counts as taken (HasTaken).
    [[nodiscard]] int TakeOver();

    // Tests only: the points of a write at which the writing thread may end
    // (a host's ExitProcess ends it anywhere) and after which TakeOver must
    // still write nothing twice and lose nothing. A hook set with SetStopHook
    // is called at each of them on the writing thread; null (the default)
    // calls nothing. Set it while no one writes.
    enum StopPoint
    {
        kStopAfterWrite = 1, // the bytes are out, nothing counted yet
        kStopAfterCount,     // counted, the write still in progress
        kStopAfterDone,      // the write no longer in progress
        kStopAfterLoadOut,   // a load's write has ended
        kStopAfterFillReset, // the emptied cache's fill is reset, its sent count not yet
    };
    static void SetStopHook(void (*hook)(int point)) { s_stopHook = hook; }

    // Before Open: with on, Open takes no cache block; a write takes one when
    // text comes (growing it by doubling, from 4 KiB up to the cache size, and
    // writing through while none can be had), and ReturnCache gives it back.
    // For files that are idle most of the time (the log server's, one per
    // client); the logger's own file keeps the cache Open takes.
    void SetCacheOnDemand(bool on) { m_onDemand = on; }
    // Flushes; an on-demand cache that is empty afterwards goes back to the
    // record heap. 1 when nothing is left cached.
    [[nodiscard]] int ReturnCache();

    // Before Open, append mode: with on, a first file found full continues
    // the highest numbered file of its directory while that one is below the
    // limit, rather than starting after it, so that each Open of a full log
    // doesn't begin a file of its own (the log server opens one file per
    // client name, whenever a client with that name comes).
    void SetContinueLastFile(bool on) { m_continueLast = on; }

    // After the worker has stopped: flushes, closes the file, frees the cache.
    void Close();

    // The path that Open was last given ("" before the first Open), or the
    // current day's file; a roll-over doesn't change it. For the thread that
    // writes (or while no one writes).
    const wchar_t* Path() const { return m_fullPath; }
    // Copies Path() and its NUL into destination of destinationChars wide
    // characters: 1, or 0 without writing when it doesn't fit or is null.
    // Any thread.
    [[nodiscard]] int CopyPath(wchar_t* destination, size_t destinationChars) const;

    // State for the host while the worker isn't writing (before it starts or
    // after it has stopped).
    bool IsOpen() const { return m_file.IsValid(); }
    DWORD SizeLimit() const { return m_sizeLimit; }
    DWORD CacheSize() const { return m_cacheSize; }
    int RollIndex() const { return m_rollIndex; }

private:
    // What the worker is writing, for TakeOver.
    enum : LONG
    {
        kWritingNothing = 0,
        kWritingRecord = 1,
        kWritingLoad = 2,
    };
    // Writes bytes at the end of the file (append mode: under the file-end
    // lock, at the real end, which becomes the counted size). *written gets
    // what stays in the file: on failure a record (kWritingRecord) is taken
    // back whole; of a load, append mode keeps what got out up to its last
    // line end, create mode all that got out.
    // A record's tag counts as taken once it is wholly out.
    [[nodiscard]] bool Put(const BYTE* bytes, DWORD length, DWORD* written, LONG kind,
                           const void* tag = nullptr);
    // Opens path as the log's first file (of the day): stores its names,
    // continues or creates it and, when it is already full, starts in the
    // next usable number. False with no file open.
    [[nodiscard]] bool OpenFirstFile(const wchar_t* path, DWORD creationDisposition);
    // Leaves the current file for the first file of stamp's day.
    void StartDay(const SYSTEMTIME& stamp);
    // Deletes the log's oldest files beyond the number kept.
    void PruneOldFiles();
    // An empty file just opened gets the byte-order mark when one is wanted
    // (m_fileSize counts it). False when the write fails.
    [[nodiscard]] bool PutByteOrderMark(HANDLE file)
    {
        DWORD written = 0;
        if (!m_byteOrderMark || m_fileSize)
            return true;
        if (!WriteFile(file, "\xEF\xBB\xBF", 3, &written, nullptr) || written != 3)
            return false;
        m_fileSize = 3;
        return true;
    }
    // Writes one record now, whole or not at all, and rolls over at the limit.
    [[nodiscard]] int WriteThrough(const BYTE* bytes, DWORD length, const void* tag);
    // Writes until all is out or a write fails; *written gets what got out.
    [[nodiscard]] bool WriteAll(const BYTE* bytes, DWORD length, DWORD* written);
    // Writes the cache's load from where an earlier attempt stopped.
    [[nodiscard]] bool WriteCache();
    // No write in progress: a load that counts as wholly sent empties the
    // cache (right after its write, or in TakeOver when the writer ended
    // before it did).
    void DropSentLoad();
    static void ReachStopPoint(int point)
    {
        if (s_stopHook)
            s_stopHook(point);
    }
    // On-demand caches: makes room for length more bytes if the cache may
    // still grow; keeps what it has when the heap has no bigger block.
    void GrowCache(DWORD length);
    // Removes the last bytes written from the end of the file.
    void CutBack(DWORD bytes);
    // Before the file is left: takes a cache load's cut last line back out of
    // the file, so that it ends at a line end.
    void TakeBackPartialLoad();
    [[nodiscard]] bool RollOverAtLimit();
    [[nodiscard]] bool RollOver();
    // Opens the first numbered file after index that is usable: in append mode
    // one below the limit. False when none can be opened.
    [[nodiscard]] bool OpenNextRollFile(int after);
    // Create mode: creates name_N.ext (replacing one that exists); append mode
    // opens or creates it for appending and counts its real size. Invalid on
    // failure or when the name would be longer than 259 characters.
    CFileHandle OpenRollFile(int index);
    // True when another handle writes name_N.ext now (another process's logger).
    bool IsWrittenNow(int index) const;
    [[nodiscard]] bool BuildRollName(int index, wchar_t (&name)[MAX_PATH]) const;
    // Largest N after "name_" in the names of the files beside the log file.
    int HighestIndexInDirectory() const;
    void ReleaseCache();
    // The fill, from the writing thread's own copy (TakeOver takes it from
    // m_fillAndTaken again), and the tag.
    DWORD CacheFill() const { return m_fill; }
    const void* TakenTag() const
    {
        return reinterpret_cast<const void*>(
            uintptr_t(m_fillAndTaken.load(std::memory_order_acquire) >> 32));
    }
    // Both halves in one store.
    void SetFill(DWORD fill, const void* tag)
    {
        m_fillAndTaken.store(uint64_t(uintptr_t(tag)) << 32 | fill, std::memory_order_release);
        m_fill = fill;
    }
    // The fill alone; the tag stays.
    void SetFill(DWORD fill) { SetFill(fill, TakenTag()); }

    wchar_t m_fullPath[MAX_PATH];
    wchar_t m_fileName[MAX_PATH];
    CFileHandle m_file;
    BYTE* m_cache;
    DWORD m_cacheSize;  // bytes of the block held now
    DWORD m_cacheLimit; // the cache size Open was given
    bool m_onDemand;
    bool m_continueLast; // a full first file continues the highest numbered one below the limit
    // The bytes the cache holds (low half) and the tag of the text that went
    // in last (high half): one word, so that a thread ended between any two
    // instructions leaves the two agreeing, and the exit path can tell
    // whether the record being delivered went in. Written by the writing
    // thread only.
    std::atomic<uint64_t> m_fillAndTaken;
    DWORD m_fill;      // the writing thread's copy of the fill, behind m_fillAndTaken
    DWORD m_cacheSent; // leading bytes of the load that are already in the file
    uint64_t m_fileSize;
    DWORD m_sizeLimit;
    int m_rollIndex;
    bool m_scanOnFirstRoll;
    bool m_append;
    bool m_atExit;       // TakeOver ran: locks of other processes are waited for briefly only
    DWORD m_cachedSince; // tick count when the load's first byte was cached
    // The write in progress, published for TakeOver: its kind, where in the
    // file it started (UINT64_MAX until known) and its length.
    std::atomic<LONG> m_busy;
    uint64_t m_busyStart;
    DWORD m_busyLength;
    const void* m_busyTag;
    DWORD m_busySent; // of a load: the bytes of it sent before this write
    static void (*s_stopHook)(int point);
    std::atomic<bool> m_ready;
    CSimpleLock m_lock;
    mutable CSimpleLock m_pathLock;
    CLogRetention m_retention;
    CLogNameSet m_names; // the files that count as the log's own
    CDailyName m_daily;
    bool m_dailyWanted;
    SYSTEMTIME m_firstDay;      // the day of Open's path
    CLogNameSet::Stamp m_stamp; // what Open's name carries behind its stem
    bool m_byteOrderMark;       // new files start with EF BB BF
};

// CLogFile: the writer of one logger's log file: the handle, the write cache (a
// record heap block), the roll-over to numbered files (CRollNumbering), a new
// file each day and the deletion of old files; its record of writes for the
// exit path is its CWriteJournal. The host thread opens and closes it; between
// the two only the worker thread writes (or the exiting thread, once the
// worker is gone). No lock: m_ready publishes a finished Open to the worker;
// m_current names the file being written and m_changing a roll-over or change
// of day in progress, for the exit path. In append mode every write takes the
// file-end lock, shared with the other processes writing the file.
#pragma once
#include "CDailyName.h"
#include "CHandle.h"
#include "CLogNameSet.h"
#include "CLogRetention.h"
#include "CRollNumbering.h"
#include "CSimpleLock.h"
#include "CWriteJournal.h"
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
    // Worker thread: where a text may be rendered straight into the cache:
    // the address behind the cached bytes, with *room the most bytes such a
    // text may have (a longer one goes through CachedWrite); null when no
    // file is open or the file writes through or keeps its cache on demand.
    // What is put there counts only with CommitCached.
    [[nodiscard]] char* CacheRoom(DWORD* room);
    // Worker thread: the length bytes (at most CacheRoom's room) put at
    // CacheRoom's address count as cached, tagged as CachedWrite tags them:
    // the one store that makes them count makes HasTaken(tag) true too.
    void CommitCached(DWORD length, const void* tag);
    // Exit path, after TakeOver: true when the text last written with tag is
    // in the cache or the file, so that it must not be written again. Null: false.
    bool HasTaken(const void* tag) const { return tag && m_journal.Tag() == tag; }
    // Worker thread: the tagged text is done with (its tag, an address, may
    // name something else from now on).
    void ForgetTaken()
    {
        if (m_journal.Tag())
            m_journal.SetFill(m_journal.Fill(), nullptr);
    }

    // Writes what the cache holds. 1 when the cache is empty afterwards, 0 when
    // no file is open or a write failed (the load stays cached; what of it got
    // out is not written again).
    [[nodiscard]] int Flush();
    // Worker thread: Flush, then the roll-over that the size may call for.
    [[nodiscard]] int WriteOut();
    // Milliseconds until the oldest cached byte has waited intervalMs: 0 when
    // that time has come or the cache holds a write call's worth (256 KiB),
    // INFINITE when the cache is empty.
    DWORD WriteOutDue(DWORD intervalMs) const;

    // The exiting (or crashing) thread settles what a worker that will run no
    // more left: a write or a take-back it was inside of, and the file-end
    // lock it held then (released). Writes nothing, so that a settling pass
    // over every logger of the process frees every lock an ended worker held
    // before any of them writes. From then on a file-end lock another process
    // holds is tried for a bounded time once; later writes give up at once and
    // count as lost (LostAtExit). 1, or 0 when the file can't be used (not
    // open). Calls after the first do nothing more.
    [[nodiscard]] int SettleAtExit();
    // The exiting (or crashing) thread takes the file over from a worker that
    // will run no more: SettleAtExit, then ends a roll-over or a change of day
    // the worker was cut in where it stood: the file the swap left current
    // (the one being left before it, the next one after it) takes the rest.
    // At exit there is no roll-over: the rest goes into the current file,
    // past the size limit. 0 when the file can't be used (not open). A record
    // written through that wholly reached the file before the worker died
    // counts as taken (HasTaken).
    [[nodiscard]] int TakeOver();
    // Exit path, after its last Flush: the records handed to CachedWrite
    // since TakeOver that it refused, plus the lines still cached that are
    // not in the file (a record of several lines counts once per line). 0
    // before TakeOver.
    [[nodiscard]] uint32_t LostAtExit() const;

    // Tests only: the stop points of the file's writes are its journal's
    // (CWriteJournal::StopPoint), after which TakeOver must still write
    // nothing twice and lose nothing; named here too for the writer's tests.
    enum StopPoint
    {
        kStopAfterWrite = CWriteJournal::kStopAfterWrite,
        kStopAfterCount = CWriteJournal::kStopAfterCount,
        kStopAfterDone = CWriteJournal::kStopAfterDone,
        kStopAfterLoadOut = CWriteJournal::kStopAfterLoadOut,
        kStopAfterFillReset = CWriteJournal::kStopAfterFillReset,
        kStopAfterTrim = CWriteJournal::kStopAfterTrim,
        kStopBeforeSwap = CWriteJournal::kStopBeforeSwap,
        kStopAfterSwap = CWriteJournal::kStopAfterSwap,
        kStopAfterPiece = CWriteJournal::kStopAfterPiece,
    };
    static void SetStopHook(void (*hook)(int point)) { CWriteJournal::SetStopHook(hook); }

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
    const wchar_t* Path() const { return m_numbering.Path(); }
    // Copies Path() and its NUL into destination of destinationChars wide
    // characters: 1, or 0 without writing when it doesn't fit or is null.
    // Any thread.
    [[nodiscard]] int CopyPath(wchar_t* destination, size_t destinationChars) const
    {
        return m_numbering.CopyPath(destination, destinationChars);
    }

    // State for the host while the worker isn't writing (before it starts or
    // after it has stopped).
    bool IsOpen() const { return File().handle.IsValid(); }
    DWORD SizeLimit() const { return m_sizeLimit; }
    DWORD CacheSize() const { return m_cacheSize; }
    int RollIndex() const { return File().index; }

private:
    // One open file of the log: its handle, its counted size and its number
    // (0: the log's first file, or the day's).
    struct FileSlot
    {
        CFileHandle handle;
        uint64_t size = 0;
        int index = 0;
    };
    // What m_changing says.
    enum : LONG
    {
        kSteady = 0,
        kRolling = 1, // a roll-over to the next numbered file
        kNewDay = 2,  // a change to the next day's file
    };
    FileSlot& File() { return m_slots[m_current.load(std::memory_order_relaxed) & 1]; }
    const FileSlot& File() const { return m_slots[m_current.load(std::memory_order_relaxed) & 1]; }
    FileSlot& Spare() { return m_slots[(m_current.load(std::memory_order_relaxed) & 1) ^ 1]; }
    // A roll-over or a change of day (kRolling, kNewDay) begins.
    void BeginChange(LONG kind);
    // The spare file becomes the one being written, in one store; the one
    // left is closed after.
    void SwapFiles();
    // Closes slot's handle, letting go of it first.
    static void CloseSlot(FileSlot& slot);
    // TakeOver's steps: the write the worker was inside of, counted from the
    // position of the file it went to; and the roll-over or change of day it
    // was inside of, ended where it stood (the current file goes on).
    void SettleWrite(const CWriteJournal::Cut& cut);
    void FinishChange();
    // CachedWrite's body.
    [[nodiscard]] int Write(const BYTE* data, DWORD length, const void* tag);
    // Writes bytes at the end of the file (append mode: under the file-end
    // lock, at the real end, which becomes the counted size), in the journal
    // as a write of kind. *written gets what stays in the file: on failure a
    // record (kRecord) is taken back whole; of a load, append mode keeps what
    // got out up to its last line end, create mode all that got out.
    // A record's tag counts as taken once it is wholly out.
    [[nodiscard]] bool Put(const BYTE* bytes, DWORD length, DWORD* written, LONG kind,
                           const void* tag = nullptr);
    // Opens path as the log's first file (of the day) in the spare slot:
    // stores its names, continues or creates it and, when it is already full,
    // starts in the next usable number. False with no file opened.
    [[nodiscard]] bool OpenFirstFile(const wchar_t* path, DWORD creationDisposition);
    // Leaves the current file for the first file of stamp's day.
    void StartDay(const SYSTEMTIME& stamp);
    // Deletes the log's oldest files beyond the number kept.
    void PruneOldFiles();
    // An empty file just opened gets the byte-order mark when one is wanted
    // (*size counts it). False when the write fails.
    [[nodiscard]] bool PutByteOrderMark(HANDLE file, uint64_t* size) const
    {
        DWORD written = 0;
        if (!m_byteOrderMark || *size)
            return true;
        if (!WriteFile(file, "\xEF\xBB\xBF", 3, &written, nullptr) || written != 3)
            return false;
        *size = 3;
        return true;
    }
    // Writes one record now, whole or not at all, and rolls over at the limit.
    [[nodiscard]] int WriteThrough(const BYTE* bytes, DWORD length, const void* tag);
    // Writes until all is out or a write fails, in calls of at most
    // kMostPerWrite bytes; *written gets what got out.
    [[nodiscard]] bool WriteAll(const BYTE* bytes, DWORD length, DWORD* written);
    // Writes the cache's load from where an earlier attempt stopped.
    [[nodiscard]] bool WriteCache();
    // On-demand caches: makes room for length more bytes if the cache may
    // still grow; keeps what it has when the heap has no bigger block.
    void GrowCache(DWORD length);
    // Removes the last bytes written from the end of the file.
    void CutBack(DWORD bytes);
    // Cuts the file to end at offset end when this handle is at its end and
    // it is longer (UINT64_MAX: leaves it); a cut done twice cuts once.
    void EndAt(uint64_t end);
    // Before the file is left: takes a cache load's cut last line back out of
    // the file, so that it ends at a line end.
    void TakeBackPartialLoad();
    [[nodiscard]] bool RollOverAtLimit();
    [[nodiscard]] bool RollOver();
    // Opens the first numbered file after index that is usable (in append
    // mode one below the limit) in the spare slot. False when none can be opened.
    [[nodiscard]] bool OpenNextRollFile(int after);
    void ReleaseCache();
    DWORD CacheFill() const { return m_journal.Fill(); }

    CRollNumbering m_numbering;
    FileSlot m_slots[2];
    std::atomic<LONG> m_current;  // the slot being written; a roll-over's swap is one store
    std::atomic<LONG> m_changing; // kSteady, or the change in progress
    BYTE* m_cache;
    DWORD m_cacheSize;  // bytes of the block held now
    DWORD m_cacheLimit; // the cache size Open was given
    bool m_onDemand;
    bool m_continueLast; // a full first file continues the highest numbered one below the limit
    CWriteJournal m_journal; // the fill, the tag, the sent bytes, the write in progress
    DWORD m_sizeLimit;
    bool m_scanOnFirstRoll;
    bool m_append;
    bool m_atExit;         // TakeOver ran: locks of other processes are waited for briefly only
    bool m_exitLockMissed; // at exit, a bounded try for the file-end lock failed
    uint32_t m_exitRefused; // records CachedWrite refused since TakeOver
    DWORD m_cachedSince; // tick count when the load's first byte was cached
    std::atomic<bool> m_ready;
    CLogRetention m_retention;
    CLogNameSet m_names; // the files that count as the log's own
    CDailyName m_daily;
    bool m_dailyWanted;
    SYSTEMTIME m_firstDay;      // the day of Open's path
    CLogNameSet::Stamp m_stamp; // what Open's name carries behind its stem
    bool m_byteOrderMark;       // new files start with EF BB BF
};

// CWriteJournal: the log file's record of its writes, kept for the exit path:
// the cache's fill and the tag of the text that went in last (one word), the
// leading bytes of a load already in a file, and the write in progress. The
// writing thread alone writes it; the exiting or crashing thread reads it once
// the writer will run no more (Resume, Settle). No lock: each word the exit
// path trusts is changed in one store, in the order docs/exit-path.md gives.
#pragma once
#include <windows.h>
#include <atomic>
#include <cstdint>

static_assert(sizeof(void*) == 4, "a tag and the cache's fill share one 64-bit word");

class CWriteJournal
{
public:
    CWriteJournal();
    CWriteJournal(const CWriteJournal&) = delete;
    CWriteJournal& operator=(const CWriteJournal&) = delete;

    // What the writer is writing.
    enum Kind : LONG
    {
        kNothing = 0,
        kRecord = 1, // one record written through, whole or not at all
        kLoad = 2,   // the cache's load, from its sent bytes on
    };

    // Tests only: the points of a write at which the writing thread may end
    // (a host's ExitProcess ends it anywhere) and after which Settle must
    // still leave nothing written twice and nothing lost. A hook set with
    // SetStopHook is called at each of them on the writing thread; null (the
    // default) calls nothing. Set it while no one writes.
    enum StopPoint
    {
        kStopAfterWrite = 1, // the bytes are out, nothing counted yet
        kStopAfterCount,     // counted, the write still in progress
        kStopAfterDone,      // the write no longer in progress
        kStopAfterLoadOut,   // a load's write has ended
        kStopAfterFillReset, // the emptied cache's fill is reset, its sent count not yet
        kStopAfterTrim,      // a cut line is taken back out of the file, not yet counted
        kStopBeforeSwap,     // a roll-over's (or a day's) next file is open, not yet current
        kStopAfterSwap,      // the next file is the current one, the old one still open
        kStopAfterPiece,     // a piece of a longer write is out, the next not yet
    };
    static void SetStopHook(void (*hook)(int point)) { s_stopHook = hook; }
    static void ReachStopPoint(int point)
    {
        if (s_stopHook)
            s_stopHook(point);
    }

    // The cache's fill, from the writing thread's own copy (Resume takes it
    // from the shared word again). Writing thread.
    DWORD Fill() const { return m_fill; }
    // The tag of the text that went in last (null: none). Any thread.
    const void* Tag() const
    {
        return reinterpret_cast<const void*>(
            uintptr_t(m_fillAndTaken.load(std::memory_order_acquire) >> 32));
    }
    // Both halves in one store. Writing thread.
    void SetFill(DWORD fill, const void* tag)
    {
        m_fillAndTaken.store(uint64_t(uintptr_t(tag)) << 32 | fill, std::memory_order_release);
        m_fill = fill;
    }
    // The fill alone; the tag stays.
    void SetFill(DWORD fill) { SetFill(fill, Tag()); }
    // Leading bytes of the load that are already in a file.
    DWORD Sent() const { return m_sent; }
    // An empty cache, nothing sent, no tag (Open, the cache's release).
    void Clear();

    // Writing thread: a write of length bytes of kind (a record's tag, or
    // null) begins on the file in slot (see CLogFile: which of its two
    // handles). Published before the first byte goes out.
    void Begin(LONG kind, DWORD length, const void* tag, LONG slot);
    // Writing thread: the write's first byte goes to offset start.
    void StartsAt(uint64_t start)
    {
        m_busyStart = start;
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    // Writing thread: the write has ended, written of its bytes staying in
    // the file (ok: a record wholly out). A load's sent count, or a whole
    // record's tag, is counted before the write stops counting as in progress.
    void End(LONG kind, bool ok, DWORD written, const void* tag);
    // Writing thread, after a load's successful write: the load counts as
    // wholly sent; the cache is emptied (DropSentLoad).
    void LoadOut()
    {
        ReachStopPoint(kStopAfterLoadOut);
        DropSentLoad();
    }
    // No write in progress: a load that counts as wholly sent empties the
    // cache (right after its write, or in Resume when the writer ended before).
    void DropSentLoad();

    // Writing thread, before a file is left: the file is to end at offset
    // end (its cut last line taken back out), after which keep bytes of the
    // load count as sent (the rest goes to the next file). Published before
    // the file is cut, so that a writer ended in between leaves the cut for
    // Settle to finish; Trimmed ends it.
    void BeginTrim(uint64_t end, DWORD keep, LONG slot);
    void Trimmed();

    // The writer's state when it ended, for the exit path.
    struct Cut
    {
        LONG kind;       // kNothing: no write was in progress
        LONG slot;       // the file it went to
        uint64_t start;  // UINT64_MAX: not yet known (nothing of it is out)
        DWORD length;
        bool trimming;   // a cut line was being taken back out (trimEnd, on slot)
        uint64_t trimEnd;
    };
    // Exit path: takes the writer's state over once it will run no more: the
    // fill from the shared word, and the write or trim it was inside of; with
    // none, a load that counts as wholly sent empties the cache.
    Cut Resume();
    // Exit path: got bytes of the cut write reached the file (by its
    // position). Counts them as the writer would have; returns how many
    // bytes to take back out of the file (a record that got out only in part).
    DWORD Settle(const Cut& cut, DWORD got);

private:
    // The bytes the cache holds (low half) and the tag of the text that went
    // in last (high half): one word, so that a thread ended between any two
    // instructions leaves the two agreeing.
    std::atomic<uint64_t> m_fillAndTaken;
    DWORD m_fill; // the writing thread's copy of the fill, behind m_fillAndTaken
    DWORD m_sent; // leading bytes of the load that are already in a file
    // The write in progress: its kind (published last), file, start, length,
    // tag and, of a load, the bytes of it sent before this write.
    std::atomic<LONG> m_busy;
    LONG m_busySlot;
    uint64_t m_busyStart;
    DWORD m_busyLength;
    const void* m_busyTag;
    DWORD m_busySent;
    // A take-back in progress: where the file is to end and what then counts sent.
    std::atomic<LONG> m_trimming;
    LONG m_trimSlot;
    uint64_t m_trimEnd;
    DWORD m_trimKeep;
    static void (*s_stopHook)(int point);
};

// RecordQueue: the logger's records waiting for the worker, with its wake-up
// event and the bytes its records count for. Any number of host threads Push
// at once without a lock (compare-and-swaps on the head word, which holds the
// count too, with a bounded step back between lost rounds); the one worker
// takes the whole queue in one atomic step, and at its end seals the queue,
// so that every later Push is refused; its take's marks are a CTakeMarks. The
// records link through the word behind each block.
#pragma once
#include "CHandle.h"
#include "CTakeMarks.h"
#include "LogRecord.h"
#include <atomic>
#include <cstdint>

class RecordQueue
{
public:
    RecordQueue();
    // Releases records still queued (a queue that was never sealed).
    ~RecordQueue();
    RecordQueue(const RecordQueue&) = delete;
    RecordQueue& operator=(const RecordQueue&) = delete;

    bool IsValid() const { return m_event.IsValid(); }

    // Appends a record made by the record builders; the queue owns it from
    // then on, and it counts for bytes in QueuedBytes until it is taken.
    // False when the queue is sealed: the record stays the caller's. A null
    // record is ignored (true). Takes no memory.
    [[nodiscard]] bool Push(LogRecord* record, uint32_t bytes = 0)
    {
        return PushWithin(record, bytes, UINT32_MAX) == PushResult::kQueued;
    }
    enum class PushResult
    {
        kQueued,
        kSealed, // the queue is sealed
        kFull,   // the bytes queued, with this record's, would pass the limit
    };
    // As Push, and refused (kFull, the record stays the caller's) when the
    // bytes queued with this record's would pass limit: the check and the
    // push are the same compare-and-swap. *backOffs (when not null) is
    // raised by the times the push stepped back after losing the word.
    [[nodiscard]] PushResult PushWithin(LogRecord* record, uint32_t bytes, uint32_t limit,
                                        uint32_t* backOffs = nullptr);
    // Takes every queued record, oldest first, as a chain linked through
    // NextInChain; null when the queue is empty or sealed. The worker takes
    // its batches with marks (see TurnLeftBehind), and while it runs no other
    // thread takes (the marks' reading at exit relies on it); the exit path
    // and a queue's last owner take without. *counted (when not
    // null) receives what the records taken counted for, before the queue
    // lets go of them, so that a reader of QueuedBytes and *counted never
    // misses them (for a moment it may see them twice).
    LogRecord* TakeChain(bool marks = false, std::atomic<uint32_t>* counted = nullptr);
    // The worker's end: takes what is queued (as TakeChain) and seals the
    // queue in the same atomic step, so that a record either is in the chain
    // returned or is refused by Push. Null when nothing was queued or the
    // queue was sealed already.
    LogRecord* Seal(bool marks = false, std::atomic<uint32_t>* counted = nullptr);
    // What the records queued now count for, by their pushes; any thread.
    uint32_t QueuedBytes() const { return BytesOf(m_head.load(std::memory_order_relaxed)); }
    // Before a worker starts: a sealed queue takes records again.
    void Unseal();
    // The taker has the chain TakeChain or Seal returned in hand (it has made
    // it findable elsewhere, or freed it): forgets the turn. Worker side.
    void EndTurn() { m_marks.Clear(); }
    // Exit path, after the taker's thread died: the records it had taken but
    // not yet handed on (EndTurn), oldest first, also when it died while
    // turning the chain round; null when none.
    LogRecord* TurnLeftBehind();
    static LogRecord* NextInChain(LogRecord* record) { return *QueueLink(record); }

    // Tests only: the stop points of a take with marks are its marks'
    // (CTakeMarks::StopPoint), after which TurnLeftBehind and TakeChain must
    // still give every record once; named here too for the queue's tests.
    enum StopPoint
    {
        kStopBeforeTake = CTakeMarks::kStopBeforeTake,
        kStopAfterTake = CTakeMarks::kStopAfterTake,
        kStopInTurn = CTakeMarks::kStopInTurn,
    };
    static void SetStopHook(void (*hook)(int point)) { CTakeMarks::SetStopHook(hook); }
    // Releases every record of a chain (null: none) through its own routine.
    static void ReleaseChain(LogRecord* chain);
    // Worker side: returns once records are queued, *stop is nonzero, watch
    // (null: none) is signalled or timeoutMs (INFINITE: no limit) have
    // passed; true when it returns for watch. An idle worker polls for a
    // short while before it sleeps on the event (and watch), so that a busy
    // host never pays a kernel call to wake it.
    bool WaitForRecords(const std::atomic<LONG>& stop, DWORD timeoutMs = INFINITE,
                        HANDLE watch = nullptr);
    // Wakes a sleeping worker unconditionally (used to stop it).
    void Wake();

    bool Empty() const
    {
        // Sequentially consistent: the idle worker's handshake with the pushes.
        LogRecord* head = RecordOf(m_head.load(std::memory_order_seq_cst));
        return head == nullptr || head == Sealed();
    }
    HANDLE Event() const { return m_event.Get(); }

private:
    // The head of a sealed queue: no record lives at this address.
    static LogRecord* Sealed() { return reinterpret_cast<LogRecord*>(uintptr_t(1)); }
    // A push is in: wakes the worker if it sleeps; kQueued.
    PushResult Queued();
    // The chain a take got (newest first) oldest first: with marks, turned
    // round by the marks (a taker killed midway loses nothing).
    LogRecord* Turned(LogRecord* newestFirst, bool marks);
    // True when record is still in the queue (reachable from the head word):
    // a take the marks named did not happen. Exit path only.
    static bool StillQueued(const void* queue, const LogRecord* record);

    // The head word: the newest record (newest first; Sealed() once sealed)
    // in its low half, the bytes the queued records count for in its high
    // half, so that a push and its count are one compare-and-swap.
    static uint64_t Pack(LogRecord* r, uint32_t bytes)
    {
        return uint64_t(bytes) << 32 | uint32_t(reinterpret_cast<uintptr_t>(r));
    }
    static LogRecord* RecordOf(uint64_t head)
    {
        return reinterpret_cast<LogRecord*>(uintptr_t(uint32_t(head)));
    }
    static uint32_t BytesOf(uint64_t head) { return uint32_t(head >> 32); }

    // Written by every push, so on a cache line of its own, away from the
    // flags that the worker and the logging calls read for every record; the
    // sleeping flag, which every push reads, shares it.
    alignas(64) std::atomic<uint64_t> m_head;
    std::atomic<LONG> m_sleeping; // the worker waits (or is about to) on the event
    // The turn in progress, written by the taker only.
    alignas(64) CTakeMarks m_marks;
    CNullHandle m_event;
};

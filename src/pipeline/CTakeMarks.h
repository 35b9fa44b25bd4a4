// CTakeMarks: the worker's marks over its take of a RecordQueue, so that a
// taker ended at any instruction (the process's end) leaves every record it
// took findable: the turn in progress (the records turned so far, the one
// being turned, those still to turn). Written by the taking thread only; read
// by the exit path once the taker will run no more (LeftBehind). No lock:
// single stores in the order the compiler fences keep (docs/exit-path.md).
#pragma once
#include "LogRecord.h"
#include <atomic>

class CTakeMarks
{
public:
    CTakeMarks();
    CTakeMarks(const CTakeMarks&) = delete;
    CTakeMarks& operator=(const CTakeMarks&) = delete;

    // Tests only: the points of a take with marks at which the taker may end
    // (a host's ExitProcess ends it anywhere), after which LeftBehind and a
    // take of the queue must still give every record once. A hook set with
    // SetStopHook is called at each on the taking thread; null (the default)
    // calls nothing. Set it while no one takes.
    enum StopPoint
    {
        kStopBeforeTake = 1, // the marks name the queue's newest record, not yet taken
        kStopAfterTake,      // taken, not yet turned
        kStopInTurn,         // a record's link turned, the record not yet counted turned
    };
    static void SetStopHook(void (*hook)(int point)) { s_stopHook = hook; }
    static void ReachStopPoint(int point)
    {
        if (s_stopHook)
            s_stopHook(point);
    }

    // Taker, before the compare-and-swap that takes the chain whose newest
    // record is newest (null: none): the marks name it as the whole turn to
    // come, so that a taker ended right after the take leaves it findable.
    void MarkTake(LogRecord* newest);
    // Taker, after the take: turns the chain the queue held (newest first,
    // linked through link(record)) round, oldest first, marking every step.
    LogRecord* TurnRound(LogRecord* newestFirst);
    // Taker: the chain taken is in hand (findable elsewhere, or freed): the
    // marks name nothing.
    void Clear();
    // Exit path, after the taker's thread died: the records it had taken but
    // not yet handed on, oldest first, also when it died while turning the
    // chain round; null when none, or when stillQueued(record) says the
    // marked take did not happen (the records are then still in the queue).
    // The marks are cleared.
    LogRecord* LeftBehind(bool (*stillQueued)(const void* queue, const LogRecord* record),
                          const void* queue);

    // Plain turn-round of a chain linked through QueueLink, newest first, in
    // front of tail; no marks.
    static LogRecord* Reverse(LogRecord* newestFirst, LogRecord* tail);

private:
    std::atomic<LogRecord*> m_done; // turned so far, oldest first
    std::atomic<LogRecord*> m_at;   // being turned
    std::atomic<LogRecord*> m_rest; // still to turn, newest first
    static void (*s_stopHook)(int point);
};

// CLoggerRegistry: the process's open loggers, for the exit and crash paths.
// Add and Remove run on the host threads that open and close loggers; ForEach
// on the exiting or crashing thread. No lock: each slot is an atomic word in
// blocks kept until the library unloads, so a walk never meets a lock that an
// ended thread still holds; a walk in a live process is counted, and Remove
// waits until none runs.
#pragma once
#include "IFinalWrite.h"
#include <windows.h>
#include <atomic>

class CLoggerRegistry
{
public:
    typedef std::atomic<IFinalWrite*> Slot;

    // The slot that now holds logger; null when no block could be had.
    static Slot* Add(IFinalWrite* logger);
    // Empties slot (null is ignored) and returns once no walk can still be
    // using what it held.
    static void Remove(Slot* slot);
    // Calls use(logger) for every logger present.
    template <typename Use> static void ForEach(Use use)
    {
        s_walks.fetch_add(1);
        // Sequentially consistent, as Remove's emptying of the slot and its
        // look at the count: either the walk sees the slot empty, or Remove
        // sees the walk and waits for it.
        for (Block* b = &s_first; b; b = b->next.load(std::memory_order_acquire))
            for (Slot& slot : b->slots)
                if (IFinalWrite* logger = slot.load(std::memory_order_seq_cst))
                    use(logger);
        s_walks.fetch_sub(1);
    }
    // The library unloads: every block but the first goes back.
    static void FreeAll();

private:
    static const int kSlots = 128;
    struct Block
    {
        Slot slots[kSlots];
        std::atomic<Block*> next;
    };
    static Block s_first;
    static std::atomic<LONG> s_walks;
};

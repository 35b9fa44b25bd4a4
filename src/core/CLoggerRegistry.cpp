#include "CLoggerRegistry.h"
#include <new>

CLoggerRegistry::Block CLoggerRegistry::s_first;
std::atomic<LONG> CLoggerRegistry::s_walks(0);

CLoggerRegistry::Slot* CLoggerRegistry::Add(IFinalWrite* logger)
{
    for (Block* b = &s_first;;)
    {
        for (Slot& slot : b->slots)
        {
            IFinalWrite* empty = nullptr;
            if (!slot.load(std::memory_order_relaxed) && slot.compare_exchange_strong(empty, logger))
                return &slot;
        }
        Block* next = b->next.load(std::memory_order_acquire);
        if (!next)
        {
            Block* fresh = new (std::nothrow) Block();
            if (!fresh)
                return nullptr;
            if (b->next.compare_exchange_strong(next, fresh))
                next = fresh;
            else
                delete fresh; // another Add appended one first: next is that one
        }
        b = next;
    }
}

void CLoggerRegistry::Remove(Slot* slot)
{
    if (!slot)
        return;
    slot->store(nullptr);
    // A crash walk that may have read the slot before it was emptied ends
    // within its own time limit.
    while (s_walks.load())
        Sleep(1);
}

void CLoggerRegistry::FreeAll()
{
    Block* b = s_first.next.exchange(nullptr);
    while (b)
    {
        Block* next = b->next.load();
        delete b;
        b = next;
    }
    for (Slot& slot : s_first.slots)
        slot.store(nullptr);
}

// CBlockCache: the thread block caches of the process, in front of the record
// heap. Any thread allocates through its own cache, made (or taken over from
// an ended thread) at its first call and found through a thread-local slot; a
// fiber-local slot's callback marks it orphaned when the thread ends. Trim
// and ReleaseAll, called by the threads that close loggers and unload the
// library, give the cached blocks back. The list of caches is lock-free and
// only grows until ReleaseAll; a cache's own state is guarded as
// CThreadBlockCache says.
#pragma once
#include "CThreadBlockCache.h"
#include <cstddef>
#include <cstdint>

class CBlockCache
{
public:
    // Any thread: a block of at least bytes, from the calling thread's cache
    // when one serves that size. *owner receives that cache, to which the
    // block may go back through CThreadBlockCache::Give (or, unused, through
    // PutBack on the same thread); null means a block
    // from the heap itself. Every block is an ordinary record-heap block that
    // dlfree also takes. Null when there is no memory; never waits for
    // another thread but for the heap's own lock.
    static void* Allocate(size_t bytes, CThreadBlockCache** owner);
    // A block that the calling thread allocated from owner and did not use (a
    // refused call's record) goes straight back onto that cache's free list,
    // touching none of the words other threads write often (the caches'
    // shared count, the return chain): true when it did. False, with
    // nothing done, when owner is not the calling thread's cache or can't take
    // it back so (the caller then gives it back as any thread would).
    // c is the block's size class (BlockClassOf of the bytes it was allocated for).
    [[nodiscard]] static bool PutBack(void* block, unsigned c, CThreadBlockCache* owner);
    // Gives the heap what the caches of ended threads hold and, with
    // everyCache, what every cache holds (their threads keep their caches and
    // fetch again when they next allocate). Any thread, at any time.
    static void Trim(bool everyCache);
    // A worker's pass while loggers run (a few times a second at most): the
    // caches of ended threads and those that asked for it give their blocks
    // back, and every cache does once the caches together hold more than
    // half their limit (threads that logged a little and went quiet). Never
    // waits: a cache whose owner is inside Take or PutBack is left for the next pass.
    static void TrimWhileRunning();
    // The worker, after it has handed a batch's blocks back (outside every
    // logging call): each cache whose owner asked for a reserve gets one
    // from the heap, pre-touched (CThreadBlockCache::TopUp), within the
    // caches' limits. Never waits for a cache's owner. Blocks given.
    static uint32_t TopUpReserves();
    // The library unloads: frees the slots (the fiber-local one's callback
    // runs for every thread that has a cache), gives every block back and
    // frees the caches. Only once nothing allocates any more.
    static void ReleaseAll();
    // Workers that give blocks back to the caches, counted by the pipeline:
    // while none runs, blocks released go to the heap, so that a trim of
    // every cache leaves nothing in them. Any thread.
    static void AddUser() { s_users.fetch_add(1); }
    static void RemoveUser() { s_users.fetch_sub(1); }
    static bool HasUsers() { return s_users.load() != 0; }
    // Bytes of free blocks that the caches hold (at most
    // CThreadBlockCache::kHeldLimit); cheap, any thread.
    static size_t HeldBytes();
    // The calling thread's cache's counts (CThreadBlockCache::Refills and
    // HeapBatches) in *refills and *heapBatches; 0 when it has no cache (none
    // is made). For measurements.
    static void CountsOfThisThread(uint32_t* refills, uint32_t* heapBatches);
    // How many caches exist (each belongs to a thread, or waits for one).
    static size_t CacheCount();

private:
    // The calling thread's cache, or null when it has none and can't have one.
    static CThreadBlockCache* Current();
    // The calling thread's cache when it has one; null otherwise (none is made).
    static CThreadBlockCache* Existing();
    // What the calling thread's slot holds (null before its first call, or
    // NoCache()); the caller's last-error value stays as it was.
    static void* SlotValue();
    // The slots a 32-bit thread environment block holds itself, and where.
    static const DWORD kTebSlots = 64;
    static const DWORD kTebSlotOffset = 0xE10;
    // What the thread-local slot holds for a thread that could get no cache,
    // so that it doesn't try again at every call.
    static CThreadBlockCache* NoCache()
    {
        return reinterpret_cast<CThreadBlockCache*>(uintptr_t(1));
    }
    // The calling thread's first call: a cache of its own, or null.
    static CThreadBlockCache* Attach();
    static void WINAPI OnThreadEnd(void* cache);

    // Makes the two slots, once: false when the system has none to give (or
    // another thread is making them right now).
    static bool MakeSlots();

    enum : LONG
    {
        kNoSlots = 0,
        kMakingSlots = 1,
        kSlotsReady = 2,
        kSlotsRefused = 3,
    };
    static std::atomic<LONG> s_slots;
    static DWORD s_tls; // finds the calling thread's cache
    static DWORD s_fls; // tells when a thread ends
    static std::atomic<CThreadBlockCache*> s_first;
    static std::atomic<LONG> s_users;
};

// CRecordReturns: where the worker's released records go. A record whose last
// reference the worker drops goes back to the thread cache its block came
// from, in chains of up to 64 blocks or 16 KiB (one compare-and-swap each),
// or, from the heap itself, to the heap a few dozen at a time (one hold of
// its lock). After each hand-over the caches that ran low get a reserve.
// Private to the thread that releases (the worker, or StopWorker's caller).
#pragma once
#include "CThreadBlockCache.h"
#include "LogRecord.h"

class CRecordReturns
{
public:
    CRecordReturns();
    ~CRecordReturns() { Flush(); }
    CRecordReturns(const CRecordReturns&) = delete;
    CRecordReturns& operator=(const CRecordReturns&) = delete;

    // Releases record: through its own routine unless it is a builder's
    // record, whose block, once the last reference is gone, is collected.
    void Add(LogRecord* record);
    // Hands over everything collected, then, while a worker runs, tops up
    // the reserves of the caches that asked (CBlockCache::TopUpReserves).
    void Flush();

private:
    // Chains are kept for this many caches at once, found by a hash of the
    // cache's address; past three quarters of them everything is handed over.
    static const unsigned kSlots = 64;
    static const unsigned kMostOwners = kSlots * 3 / 4;
    static const uint32_t kChainBlocks = 64; // blocks per hand-over, at most
    // Bytes per hand-over, at most: a quarter of what one cache may hold, so
    // that chains of large blocks fit too.
    static const uint32_t kChainBytes = CThreadBlockCache::kCacheLimit / 4;
    static const size_t kHeapGroup = 64; // blocks per heap call
    static const uint32_t kSkipAfterRefusal = 1024;

    struct SOwner
    {
        CThreadBlockCache* cache;
        CThreadBlockCache::SChain chain;
        uint32_t skip; // after a refused chain, blocks that go to the heap before the next try
    };

    void FreeToHeap(void* block);

    SOwner& ChainFor(CThreadBlockCache* cache);

    SOwner m_owners[kSlots];
    unsigned m_used[kMostOwners]; // the slots in use
    unsigned m_usedCount;
    void* m_heapBlocks[kHeapGroup];
    size_t m_heapCount;
};

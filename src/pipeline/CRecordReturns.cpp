#include "CRecordReturns.h"
#include "CBlockCache.h"
#include "RecordHeap.h"

CRecordReturns::CRecordReturns() : m_owners(), m_used(), m_usedCount(0), m_heapCount(0) {}

CRecordReturns::SOwner& CRecordReturns::ChainFor(CThreadBlockCache* cache)
{
    // Caches are apart by far more than 64 bytes: their address bits above
    // those spread them over the slots.
    unsigned i = unsigned(reinterpret_cast<uintptr_t>(cache) >> 6) % kSlots;
    while (m_owners[i].cache && m_owners[i].cache != cache)
        i = (i + 1) % kSlots;
    if (!m_owners[i].cache)
    {
        if (m_usedCount == kMostOwners)
        {
            Flush(); // more threads at once than slots: hand over what there is
            return ChainFor(cache);
        }
        m_owners[i].cache = cache;
        m_owners[i].skip = 0;
        m_used[m_usedCount++] = i;
    }
    return m_owners[i];
}

void CRecordReturns::Add(LogRecord* r)
{
    if (r->release != &ReleaseRecord)
    {
        r->release(r);
        return;
    }
    if (!DropLastReference(r))
        return;
    if (CThreadBlockCache* cache = *BlockOwner(r))
    {
        SOwner& owner = ChainFor(cache);
        // A cache that refused the last chain (it is full, or its thread
        // has ended) is not offered the next ones for a while: building a
        // chain only to free it costs a second pass.
        if (owner.skip == 0)
        {
            owner.chain.Add(r, RecordBlockClass(r));
            if ((owner.chain.count == kChainBlocks || owner.chain.bytes >= kChainBytes) &&
                !cache->Give(owner.chain))
                owner.skip = kSkipAfterRefusal;
            return;
        }
        --owner.skip;
    }
    FreeToHeap(r);
}

void CRecordReturns::FreeToHeap(void* block)
{
    m_heapBlocks[m_heapCount++] = block;
    if (m_heapCount == kHeapGroup)
    {
        dlfree_many(m_heapBlocks, m_heapCount);
        m_heapCount = 0;
    }
}

void CRecordReturns::Flush()
{
    for (unsigned k = 0; k < m_usedCount; ++k)
    {
        SOwner& owner = m_owners[m_used[k]];
        (void)owner.cache->Give(owner.chain);
        owner.cache = nullptr;
    }
    m_usedCount = 0;
    dlfree_many(m_heapBlocks, m_heapCount);
    m_heapCount = 0;
    // The caches that ran low get their reserve now, while a worker runs
    // (once none does, what the caches hold goes back to the heap instead).
    if (CBlockCache::HasUsers())
        (void)CBlockCache::TopUpReserves();
}

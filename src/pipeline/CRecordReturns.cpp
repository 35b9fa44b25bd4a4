#include "CRecordReturns.h"
#include "RecordHeap.h"

CRecordReturns::CRecordReturns() : m_owners(), m_ownerCount(0), m_latest(0), m_heapCount(0) {}

CRecordReturns::SOwner& CRecordReturns::ChainFor(CThreadBlockCache* cache)
{
    if (m_ownerCount && m_owners[m_latest].cache == cache)
        return m_owners[m_latest];
    for (unsigned i = 0; i < m_ownerCount; ++i)
        if (m_owners[i].cache == cache)
        {
            m_latest = i;
            return m_owners[i];
        }
    if (m_ownerCount == kOwners)
        Flush(); // more threads than entries: hand over what there is
    m_latest = m_ownerCount++;
    m_owners[m_latest] = SOwner{cache, CThreadBlockCache::SChain{}};
    return m_owners[m_latest];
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
        owner.chain.Add(r, BlockClassOf(RecordBlockBytes(r->payloadLength)));
        if (owner.chain.count == kChainBlocks)
            cache->Give(owner.chain);
        return;
    }
    m_heapBlocks[m_heapCount++] = r;
    if (m_heapCount == kHeapGroup)
    {
        dlfree_many(m_heapBlocks, m_heapCount);
        m_heapCount = 0;
    }
}

void CRecordReturns::Flush()
{
    for (unsigned i = 0; i < m_ownerCount; ++i)
        m_owners[i].cache->Give(m_owners[i].chain);
    m_ownerCount = 0;
    m_latest = 0;
    dlfree_many(m_heapBlocks, m_heapCount);
    m_heapCount = 0;
}

#include "CThreadBlockCache.h"
#include "RecordHeap.h"
#include <new>

CThreadBlockCache::SHeldCount CThreadBlockCache::s_held = {{0}};

namespace
{
// The blocks of one heap call when a cache gives blocks back.
const size_t kFreeGroup = 64;
// How long a drainer waits for an owner that stays inside Take or PutBack.
const DWORD kDrainWaitMs = 200;

void*& NextOf(void* block)
{
    return *static_cast<void**>(block);
}

// The second word of a block on its way back: its class, and for the head of
// a chain of one class the mark kChainHead and the chain's length above
// kCountShift; the third word of such a head names the chain's tail. The
// smallest class holds the three words.
uint32_t& ClassWordOf(void* block)
{
    return static_cast<uint32_t*>(block)[1];
}
void*& ChainTailOf(void* block)
{
    return static_cast<void**>(block)[2];
}
const uint32_t kClassMask = 0xFF;
const uint32_t kChainHead = 0x100;
const unsigned kCountShift = 9;
static_assert(kBlockClassCount <= kClassMask, "a class fits below the mark");
static_assert(sizeof(void*) == 4 && 3 * sizeof(void*) <= 12, "the smallest block holds a head's words");

// Collects blocks for the heap and frees them kFreeGroup at a time.
class CFreeGroup
{
public:
    ~CFreeGroup() { Flush(); }
    void Add(void* block)
    {
        m_blocks[m_count++] = block;
        if (m_count == kFreeGroup)
            Flush();
    }
    void Flush()
    {
        dlfree_many(m_blocks, m_count);
        m_count = 0;
    }

private:
    void* m_blocks[kFreeGroup];
    size_t m_count = 0;
};
} // namespace

void CThreadBlockCache::SChain::Add(void* block, unsigned c)
{
    if (head && ClassWordOf(head) != c)
        mixed = true;
    NextOf(block) = head;
    ClassWordOf(block) = c;
    if (!head)
        tail = block;
    head = block;
    ++count;
    bytes += BlockClassBytes(c);
}

CThreadBlockCache::CThreadBlockCache()
    : m_busy(kIdle), m_freeBytes(0), m_published(0), m_pushHintLow(0),
      m_pushHintHigh(0), m_refills(0), m_heapBatches(0), m_lists(), m_returned(nullptr),
      m_returnedBytes(0), m_freeHint(0), m_owned(1), m_wantsTrim(0), m_wanted(), m_next(nullptr),
      m_block(nullptr), m_lineEnd(0)
{
}

CThreadBlockCache* CThreadBlockCache::Create()
{
    // The process heap gives 8-byte alignment: the object starts at the
    // first cache line boundary of a block one line longer.
    const size_t kLine = alignof(CThreadBlockCache);
    void* raw = HeapAlloc(GetProcessHeap(), 0, sizeof(CThreadBlockCache) + kLine);
    if (!raw)
        return nullptr;
    void* at = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(raw) + kLine - 1) & ~(kLine - 1));
    CThreadBlockCache* cache = new (at) CThreadBlockCache();
    cache->m_block = raw;
    return cache;
}

void CThreadBlockCache::Destroy(CThreadBlockCache* cache)
{
    if (!cache)
        return;
    void* block = cache->m_block;
    cache->~CThreadBlockCache();
    HeapFree(GetProcessHeap(), 0, block);
}

bool CThreadBlockCache::EnterAsOwner()
{
    LONG idle = kIdle;
    return m_busy.compare_exchange_strong(idle, kOwnerInside, std::memory_order_acquire,
                                          std::memory_order_relaxed);
}

void* CThreadBlockCache::Take(unsigned c)
{
    if (!EnterAsOwner())
        return nullptr; // a drainer holds the lists
    SFreeList& list = m_lists[c];
    void* block = list.head;
    if (block)
    {
        list.head = NextOf(block);
        // The list runs low: the worker tops it up before it runs dry.
        if (--list.count == ReserveMark(c) && list.fetched && !list.asked)
            AskReserve(c);
        m_freeBytes -= BlockClassBytes(c);
    }
    else
    {
        m_refills.store(m_refills.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        block = Refill(c);
    }
    m_busy.store(kIdle, std::memory_order_release);
    return block;
}

void CThreadBlockCache::AskReserve(unsigned c)
{
    m_lists[c].asked = true;
    m_wanted[c / 32].fetch_or(1u << (c % 32), std::memory_order_relaxed);
}

bool CThreadBlockCache::PutBack(void* block, unsigned c)
{
    if (!EnterAsOwner())
        return false; // a drainer holds the lists
    const uint32_t size = BlockClassBytes(c);
    // Blocks taken since the last publication still count as held.
    const bool counted = m_freeBytes + size <= m_published;
    if (counted)
    {
        SFreeList& list = m_lists[c];
        NextOf(block) = list.head;
        list.head = block;
        ++list.count;
        m_freeBytes += size;
    }
    m_busy.store(kIdle, std::memory_order_release);
    return counted;
}

void* CThreadBlockCache::Refill(unsigned c)
{
    SFreeList& list = m_lists[c];
    const uint32_t size = BlockClassBytes(c);
    // What was taken since the last refill stops counting as held.
    Publish();
    if (m_returned.load(std::memory_order_relaxed))
    {
        Reclaim();
        if (void* block = list.head)
        {
            list.head = NextOf(block);
            --list.count;
            m_freeBytes -= size;
            return block;
        }
    }
    // A burst has used up the reserve too: this call fetches a batch itself,
    // and the worker brings the next reserve.
    if (list.fetched)
        AskReserve(c);
    const unsigned whole = BlockClassBatch(c);
    const unsigned want = list.fetched ? whole : (whole + 1) / 2;
    const uint32_t bytes = want * size;
    // A cache full of blocks of other sizes fetches no more: this call goes
    // to the heap, and the blocks go back there from a worker's drain, not
    // from the logging thread (whose frees could return memory to the system).
    if (m_freeBytes + m_returnedBytes.load(std::memory_order_relaxed) + bytes > kCacheLimit)
    {
        m_wantsTrim.store(1, std::memory_order_relaxed);
        return nullptr;
    }
    if (!Hold(bytes))
        return nullptr;
    void* blocks[64];
    const size_t got = dlmalloc_many(size, want, blocks);
    m_heapBatches.store(m_heapBatches.load(std::memory_order_relaxed) + 1,
                        std::memory_order_relaxed);
    if (got < want)
        s_held.bytes.fetch_sub(int32_t((want - got) * size), std::memory_order_relaxed);
    if (got == 0)
        return nullptr;
    list.fetched = true;
    // Handed out in address order, as the heap would have: records that
    // follow each other lie one after the other for the worker.
    for (size_t i = got - 1; i > 0; --i)
    {
        NextOf(blocks[i]) = list.head;
        list.head = blocks[i];
    }
    list.count += uint32_t(got - 1);
    m_freeBytes += uint32_t(got - 1) * size;
    // All of them count as held until the next publication, the one taken now too.
    m_published += uint32_t(got) * size;
    // Givers weigh their chains against what the lists hold now.
    m_freeHint.store(m_freeBytes, std::memory_order_relaxed);
    return blocks[0];
}

void CThreadBlockCache::Reclaim()
{
    void* block = m_returned.exchange(nullptr, std::memory_order_acquire);
    uint32_t bytes = 0;
    while (block)
    {
        const uint32_t word = ClassWordOf(block);
        const unsigned c = word & kClassMask;
        SFreeList& list = m_lists[c];
        list.asked = false; // blocks came: a later low mark asks again
        // A chain of one class goes onto the list whole: its head and its
        // tail are the only blocks touched (the others were last written on
        // the giver's processor, and each would cost a fetch of its line).
        const uint32_t n = word & kChainHead ? word >> kCountShift : 1;
        void* last = n > 1 ? ChainTailOf(block) : block;
        void* next = NextOf(last);
        NextOf(last) = list.head;
        list.head = block;
        list.count += n;
        bytes += n * BlockClassBytes(c);
        block = next;
    }
    m_returnedBytes.fetch_sub(bytes, std::memory_order_relaxed);
    // Give counted them as held already.
    m_freeBytes += bytes;
    m_published += bytes;
    m_freeHint.store(m_freeBytes, std::memory_order_relaxed);
}

void CThreadBlockCache::FreeLists()
{
    CFreeGroup group;
    for (unsigned c = 0; c < kBlockClassCount; ++c)
    {
        SFreeList& list = m_lists[c];
        if (!list.head)
            continue;
        for (void* block = list.head; block;)
        {
            void* next = NextOf(block);
            group.Add(block);
            block = next;
        }
        m_freeBytes -= list.count * BlockClassBytes(c);
        list.head = nullptr;
        list.count = 0;
    }
}

void CThreadBlockCache::Publish()
{
    const int32_t change = int32_t(m_freeBytes) - int32_t(m_published);
    if (change)
        s_held.bytes.fetch_add(change, std::memory_order_relaxed);
    m_published = m_freeBytes;
    m_freeHint.store(m_freeBytes, std::memory_order_relaxed);
}

bool CThreadBlockCache::Hold(uint32_t bytes)
{
    int32_t held = s_held.bytes.load(std::memory_order_relaxed);
    do
    {
        if (held > kHeldLimit - int32_t(bytes))
            return false;
    } while (!s_held.bytes.compare_exchange_weak(held, held + int32_t(bytes),
                                                 std::memory_order_relaxed));
    return true;
}

bool CThreadBlockCache::Give(SChain& chain)
{
    if (chain.count == 0)
        return true;
    const uint32_t holds = m_freeHint.load(std::memory_order_relaxed) +
                           m_returnedBytes.load(std::memory_order_relaxed);
    const bool taken = !IsOrphaned() && holds + chain.bytes <= kCacheLimit && Hold(chain.bytes);
    if (!taken)
    {
        CFreeGroup group;
        for (void* block = chain.head; block;)
        {
            void* next = NextOf(block); // null behind the tail
            group.Add(block);
            block = next;
        }
    }
    else
    {
        m_returnedBytes.fetch_add(chain.bytes, std::memory_order_relaxed);
        if (!chain.mixed && chain.count > 1 && chain.count < (1u << (32 - kCountShift)))
        {
            ClassWordOf(chain.head) |= kChainHead | chain.count << kCountShift;
            ChainTailOf(chain.head) = chain.tail;
        }
        void* head = m_returned.load(std::memory_order_relaxed);
        do
            NextOf(chain.tail) = head;
        while (!m_returned.compare_exchange_weak(head, chain.head, std::memory_order_release,
                                                 std::memory_order_relaxed));
    }
    chain = SChain{};
    return taken;
}

uint32_t CThreadBlockCache::TopUp()
{
    uint32_t given = 0;
    for (unsigned w = 0; w < kWantWords; ++w)
    {
        if (!m_wanted[w].load(std::memory_order_relaxed))
            continue;
        uint32_t bits = m_wanted[w].exchange(0, std::memory_order_relaxed);
        while (bits && !IsOrphaned())
        {
            const unsigned bit = unsigned(__builtin_ctz(bits));
            bits &= bits - 1;
            const unsigned c = w * 32 + bit;
            const uint32_t size = BlockClassBytes(c);
            const unsigned want = BlockClassBatch(c);
            // Only what Give would take: blocks fetched in vain would go
            // straight back to the heap.
            const uint32_t holds = m_freeHint.load(std::memory_order_relaxed) +
                                   m_returnedBytes.load(std::memory_order_relaxed);
            if (holds + want * size > kCacheLimit ||
                HeldBytes() + int32_t(want * size) > kHeldLimit)
                continue;
            void* blocks[64];
            const size_t got = dlmalloc_many_if_free(size, want, blocks);
            if (got == 0)
            {
                // The heap is busy (or has no memory): asked again after the next batch.
                m_wanted[w].fetch_or(1u << bit, std::memory_order_relaxed);
                continue;
            }
            SChain chain = SChain{};
            for (size_t i = got; i-- > 0;)
            {
                // The last byte too: a block may reach into the next page.
                static_cast<volatile char*>(blocks[i])[size - 1] = 0;
                chain.Add(blocks[i], c); // writes the block's first words
            }
            if (Give(chain))
                given += uint32_t(got);
        }
    }
    return given;
}

bool CThreadBlockCache::Drain(bool wait)
{
    const DWORD start = GetTickCount();
    for (unsigned spins = 1;; ++spins)
    {
        LONG idle = kIdle;
        if (m_busy.compare_exchange_strong(idle, kDrainer, std::memory_order_acquire,
                                           std::memory_order_relaxed))
            break;
        if (!wait)
            return false;
        if (spins % 64)
            YieldProcessor();
        else if (GetTickCount() - start >= kDrainWaitMs)
            return false;
        else
            SleepEx(0, FALSE);
    }
    Reclaim();
    FreeLists();
    Publish();
    m_wantsTrim.store(0, std::memory_order_relaxed);
    m_busy.store(kIdle, std::memory_order_release);
    return true;
}

bool CThreadBlockCache::Adopt()
{
    LONG orphaned = 0;
    return m_owned.compare_exchange_strong(orphaned, 1, std::memory_order_acq_rel);
}

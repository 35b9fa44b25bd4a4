#include "CBlockCache.h"
#include "RecordHeap.h"
#include <intrin.h>

std::atomic<LONG> CBlockCache::s_slots(kNoSlots);
DWORD CBlockCache::s_tls = 0;
DWORD CBlockCache::s_fls = 0;
std::atomic<CThreadBlockCache*> CBlockCache::s_first(nullptr);
std::atomic<LONG> CBlockCache::s_users(0);

// Plain Win32 slots rather than the C runtime's thread-local variables, which
// would leave per-thread blocks and callbacks behind an unloaded library. The
// fiber-local slot is there for its callback alone: reading it costs three
// times what reading a thread-local slot does.
void WINAPI CBlockCache::OnThreadEnd(void* cache)
{
    // Also at process exit and from FlsFree: nothing here may wait or free.
    if (cache)
        static_cast<CThreadBlockCache*>(cache)->Orphan();
}

CThreadBlockCache* CBlockCache::Current()
{
    if (s_slots.load(std::memory_order_acquire) == kSlotsReady)
    {
        void* cache = SlotValue();
        if (cache)
            return cache == NoCache() ? nullptr : static_cast<CThreadBlockCache*>(cache);
    }
    return Attach();
}

bool CBlockCache::MakeSlots()
{
    LONG state = kNoSlots;
    if (!s_slots.compare_exchange_strong(state, kMakingSlots, std::memory_order_acquire))
        return state == kSlotsReady;
    const DWORD tls = TlsAlloc();
    const DWORD fls = tls == TLS_OUT_OF_INDEXES ? FLS_OUT_OF_INDEXES : FlsAlloc(&OnThreadEnd);
    if (fls == FLS_OUT_OF_INDEXES)
    {
        if (tls != TLS_OUT_OF_INDEXES)
            TlsFree(tls);
        s_slots.store(kSlotsRefused, std::memory_order_release);
        return false;
    }
    s_tls = tls;
    s_fls = fls;
    s_slots.store(kSlotsReady, std::memory_order_release);
    return true;
}

CThreadBlockCache* CBlockCache::Attach()
{
    const DWORD error = GetLastError();
    CThreadBlockCache* cache = nullptr;
    if (MakeSlots())
    {
        // A cache whose thread has ended, or a new one.
        for (CThreadBlockCache* c = s_first.load(std::memory_order_acquire); c && !cache;
             c = c->Next())
            if (c->IsOrphaned() && c->Adopt())
                cache = c;
        if (!cache && (cache = CThreadBlockCache::Create()) != nullptr)
        {
            CThreadBlockCache* first = s_first.load(std::memory_order_relaxed);
            do
                cache->SetNext(first);
            while (!s_first.compare_exchange_weak(first, cache, std::memory_order_release,
                                                  std::memory_order_relaxed));
        }
        if (cache && !(FlsSetValue(s_fls, cache) && TlsSetValue(s_tls, cache)))
        {
            FlsSetValue(s_fls, nullptr);
            cache->Orphan();
            cache = nullptr;
        }
        // A thread without a cache goes to the heap from now on, without asking again.
        if (!cache)
            TlsSetValue(s_tls, NoCache());
    }
    SetLastError(error);
    return cache;
}

void* CBlockCache::Allocate(size_t bytes, CThreadBlockCache** owner)
{
    const unsigned c = BlockClassOf(bytes);
    if (c != kNoBlockClass)
        if (CThreadBlockCache* cache = Current())
            if (void* block = cache->Take(c))
            {
                *owner = cache;
                return block;
            }
    *owner = nullptr;
    return dlmalloc(bytes);
}

bool CBlockCache::PutBack(void* block, unsigned c, CThreadBlockCache* owner)
{
    if (!owner || c == kNoBlockClass)
        return false;
    // The caller's own cache only, found without making one for a thread
    // that has none.
    return Existing() == owner && owner->PutBack(block, c);
}

CThreadBlockCache* CBlockCache::Existing()
{
    if (s_slots.load(std::memory_order_acquire) != kSlotsReady)
        return nullptr;
    void* cache = SlotValue();
    return cache == NoCache() ? nullptr : static_cast<CThreadBlockCache*>(cache);
}

void* CBlockCache::SlotValue()
{
#if defined(__i386__) || defined(_M_IX86)
    // The first 64 slots are words of the thread's environment block, at
    // fs:[0xE10 + 4 * slot] on every 32-bit Windows, which is where
    // TlsGetValue reads them too: read there, the slot costs one load and
    // leaves the last-error value alone.
    if (s_tls < kTebSlots)
        return reinterpret_cast<void*>(__readfsdword(kTebSlotOffset + 4 * s_tls));
#endif
    // TlsGetValue clears the last-error value; the host's stays as it was.
    const DWORD error = GetLastError();
    void* value = TlsGetValue(s_tls);
    SetLastError(error);
    return value;
}

void CBlockCache::Trim(bool everyCache)
{
    for (CThreadBlockCache* c = s_first.load(std::memory_order_acquire); c; c = c->Next())
        if (everyCache || c->IsOrphaned())
            (void)c->Drain(); // a cache that can't be had now is tried again next time
}

void CBlockCache::TrimWhileRunning()
{
    const bool every = CThreadBlockCache::HeldBytes() > CThreadBlockCache::kHeldLimit / 2;
    for (CThreadBlockCache* c = s_first.load(std::memory_order_acquire); c; c = c->Next())
        if (every || c->IsOrphaned() || c->WantsTrim())
            (void)c->Drain(false);
}

uint32_t CBlockCache::TopUpReserves()
{
    uint32_t given = 0;
    for (CThreadBlockCache* c = s_first.load(std::memory_order_acquire); c; c = c->Next())
        if (!c->IsOrphaned())
            given += c->TopUp();
    return given;
}

void CBlockCache::ReleaseAll()
{
    if (s_slots.load(std::memory_order_acquire) == kSlotsReady)
    {
        FlsFree(s_fls);
        TlsFree(s_tls);
    }
    s_slots.store(kNoSlots, std::memory_order_release);
    CThreadBlockCache* c = s_first.exchange(nullptr, std::memory_order_acq_rel);
    while (c)
    {
        CThreadBlockCache* next = c->Next();
        // A cache that can't be drained (its owner was killed inside Take)
        // is left as it is: its blocks go with the heap's release.
        if (c->Drain())
            CThreadBlockCache::Destroy(c);
        c = next;
    }
}

size_t CBlockCache::HeldBytes()
{
    const int32_t held = CThreadBlockCache::HeldBytes();
    return held > 0 ? size_t(held) : 0;
}

void CBlockCache::CountsOfThisThread(uint32_t* refills, uint32_t* heapBatches)
{
    const CThreadBlockCache* cache = Existing();
    *refills = cache ? cache->Refills() : 0;
    *heapBatches = cache ? cache->HeapBatches() : 0;
}

size_t CBlockCache::CacheCount()
{
    size_t n = 0;
    for (CThreadBlockCache* c = s_first.load(std::memory_order_acquire); c; c = c->Next())
        ++n;
    return n;
}

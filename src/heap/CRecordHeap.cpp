// The part of CRecordHeap that serves requests from memory it holds: first use, the entry points,
// allocation and release. The small and tree bins are in CRecordHeapBins.cpp; growth, direct
// mappings and the return of memory in CRecordHeapSegments.cpp. Everything below the entry points
// runs under m_lock.
#include "CRecordHeap.h"
#include "HeapChunk.h"
#include <algorithm>

using namespace heapchunk;

// ---------------------------------------------------------------------------------------------
// First use

void CRecordHeap::InitParams() noexcept
{
    CHeapSpinLock::CHold hold(m_globalLock);
    if (m_magic.load(std::memory_order_relaxed) != 0)
        return;
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const size_t page = info.dwPageSize;
    const size_t granularity = info.dwAllocationGranularity;
    if (page == 0 || granularity == 0 || (page & (page - 1)) != 0 ||
        (granularity & (granularity - 1)) != 0 || granularity < kAlignment)
        abort();
    m_pageSize = page;
    m_granularity = granularity;
    m_mmapThreshold = kMmapThreshold;
    m_trimThreshold = kTrimThreshold;
    m_defaultFlags = kUseLock | kUseMmap | kNonContiguous;
    m_flags = m_defaultFlags;
    m_lock.Clear();
    size_t magic = size_t(GetTickCount() ^ 0x55555555u);
    magic |= 8u;
    magic &= ~size_t(7u);
    m_magic.store(magic, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------------
// Entry points

bool CRecordHeap::Lock() noexcept
{
    if (!m_lastThread.load(std::memory_order_acquire))
    {
        m_lock.Acquire();
        return true;
    }
    // No other thread runs: a lock that is held now is never let go.
    return m_lock.TryAcquire(1);
}

void* CRecordHeap::Allocate(size_t bytes) noexcept
{
    EnsureInit();
    if (bytes >= kMaxRequest || !Lock())
        return nullptr;
    void* mem = AllocateLocked(bytes);
    m_lock.Release();
    return mem;
}

void CRecordHeap::Free(void* mem) noexcept
{
    if (mem == nullptr)
        return;
    EnsureInit();
    if (!Lock())
        return;
    FreeLocked(mem);
    m_lock.Release();
}

void CRecordHeap::FreeMany(void* const* blocks, size_t count) noexcept
{
    if (count == 0)
        return;
    EnsureInit();
    if (!Lock())
        return;
    // A group at a time in address order, so that neighbours (pieces of one batch that come
    // back together) go back as one chunk: one pass through the bins instead of one each.
    const size_t kGroup = 64;
    void* group[kGroup];
    size_t n = 0;
    for (size_t i = 0; i < count; ++i)
    {
        if (blocks[i])
            group[n++] = blocks[i];
        if (n == kGroup || (i + 1 == count && n))
        {
            std::sort(group, group + n);
            FreeSorted(group, n);
            n = 0;
        }
    }
    m_lock.Release();
}

size_t CRecordHeap::AllocateMany(size_t bytes, size_t count, void** out, bool ifFree) noexcept
{
    EnsureInit();
    if (count == 0 || bytes >= kMaxRequest || !(ifFree ? m_lock.TryAcquire(1) : Lock()))
        return 0;
    const size_t each = RequestToSize(bytes);
    size_t n = 0;
    if (count > 1 && each <= (kMmapThreshold - 1) / count)
    {
        // One chunk for all of them, from the segments (it stays below the direct-mapping
        // threshold), cut into count chunks: one search of the bins instead of count. Each piece
        // is a chunk of its own that any free takes back; the last one keeps what is left over.
        void* mem = AllocateLocked(each * count - kChunkOverhead);
        SChunk* p = mem ? MemToChunk(mem) : nullptr;
        if (p && !IsDirect(p))
        {
            const size_t total = ChunkSize(p);
            p->head = each | (p->head & kPinuse) | kCinuse;
            out[0] = mem;
            for (size_t i = 1; i < count; ++i)
            {
                p = PlusOffset(p, each);
                SetSizeAndPinuseOfInuseChunk(p, i + 1 < count ? each : total - (count - 1) * each);
                out[i] = ChunkToMem(p);
            }
            n = count;
        }
        else if (p)
        {
            FreeLocked(mem);
        }
    }
    // Too large to take in one piece, or no room for one: as many single blocks as there are.
    while (n < count && (out[n] = AllocateLocked(bytes)) != nullptr)
        ++n;
    m_lock.Release();
    return n;
}

// ---------------------------------------------------------------------------------------------
// Allocation and release

void* CRecordHeap::AllocateLocked(size_t bytes) noexcept
{
    size_t nb;
    void* mem;
    if (bytes <= kMaxSmallRequest)
    {
        nb = RequestToSize(bytes);
        unsigned idx = SmallIndex(nb);
        const unsigned smallBits = m_smallMap >> idx;

        if ((smallBits & 0x3u) != 0)
        {
            // An exact fit, or one 8 bytes larger (too small to split): no remainder.
            idx += ~smallBits & 1u;
            SChunk* b = SmallBinAt(idx);
            SChunk* p = b->fd;
            UnlinkFirstSmallChunk(b, p, idx);
            SetInuseAndPinuse(p, SmallIndexToSize(idx));
            return ChunkToMem(p);
        }
        if (nb > m_dvSize)
        {
            if (smallBits != 0)
            {
                // The next nonempty small bin; its remainder becomes the designated victim.
                const unsigned leftBits = (smallBits << idx) & LeftBits(IdxToBit(idx));
                const unsigned i = BitToIndex(LeastBit(leftBits));
                SChunk* b = SmallBinAt(i);
                SChunk* p = b->fd;
                UnlinkFirstSmallChunk(b, p, i);
                const size_t rsize = SmallIndexToSize(i) - nb;
                if (SChunk* r = SplitChunk(p, nb, rsize))
                    ReplaceDv(r, rsize);
                return ChunkToMem(p);
            }
            if (m_treeMap != 0 && (mem = TreeAllocSmall(nb)) != nullptr)
                return mem;
        }
    }
    else
    {
        nb = PadRequest(bytes);
        if (m_treeMap != 0 && (mem = TreeAllocLarge(nb)) != nullptr)
            return mem;
    }

    if (nb <= m_dvSize)
    {
        // The victim's remainder stays the victim; one too small goes with the block.
        const size_t rsize = m_dvSize - nb;
        SChunk* p = m_dv;
        m_dv = SplitChunk(p, nb, rsize);
        m_dvSize = m_dv != nullptr ? rsize : 0;
        return ChunkToMem(p);
    }
    if (nb < m_topSize)
        return CarveFromTop(nb);
    return SysAlloc(nb);
}

void* CRecordHeap::CarveFromTop(size_t nb) noexcept
{
    const size_t rsize = m_topSize -= nb;
    SChunk* p = m_top;
    SChunk* r = m_top = PlusOffset(p, nb);
    r->head = rsize | kPinuse;
    SetSizeAndPinuseOfInuseChunk(p, nb);
    return ChunkToMem(p);
}

void CRecordHeap::FreeLocked(void* mem) noexcept
{
    // Refuse anything that is not an in-use chunk of this heap before touching any list.
    if ((reinterpret_cast<uintptr_t>(mem) & kAlignMask) != 0)
        HeapFault();
    SChunk* p = MemToChunk(mem);
    if (!OkAddress(p) || !m_system.Owns(p))
        HeapFault();
    const size_t head = p->head;
    if ((head & kInuseBits) == kPinuse)
        HeapFault(); // a free chunk: freed twice
    size_t psize = head & ~kFlagBits;
    if ((head & kInuseBits) == 0)
    {
        FreeDirect(p, psize);
        return;
    }
    SChunk* next = PlusOffset(p, psize);
    if (psize < kMinChunkSize || next <= p || !m_system.Owns(next) || !Pinuse(next))
        HeapFault();

    if (!Pinuse(p))
    {
        // Coalesce backwards. The previous chunk must be free and exactly as large as our
        // prevFoot says; a chunk already merged into its predecessor fails here.
        const size_t prevSize = p->prevFoot;
        SChunk* prev = MinusOffset(p, prevSize);
        if (prevSize < kMinChunkSize || (prevSize & kAlignMask) != 0 || prev >= p ||
            !OkAddress(prev) || !m_system.Owns(prev) || prev->head != (prevSize | kPinuse))
            HeapFault();
        psize += prevSize;
        p = prev;
        if (p != m_dv)
            UnlinkChunk(p, prevSize);
        else if ((next->head & kInuseBits) == kInuseBits)
        {
            m_dvSize = psize;
            SetFreeWithPinuse(p, psize, next);
            return;
        }
    }

    if (!Cinuse(next))
    {
        if (next == m_top)
        {
            JoinTop(p, psize);
            if (p == m_dv)
                ClearDv();
            if (m_topSize > m_trimCheck)
                SysTrim(0);
            return;
        }
        if (next == m_dv)
        {
            JoinDv(p, psize);
            return;
        }
        const size_t nsize = ChunkSize(next);
        psize += nsize;
        UnlinkChunk(next, nsize);
        SetSizeAndPinuseOfFreeChunk(p, psize);
        if (p == m_dv)
        {
            m_dvSize = psize;
            return;
        }
    }
    else
        SetFreeWithPinuse(p, psize, next);

    if (IsSmall(psize))
        InsertSmallChunk(p, psize);
    else
    {
        InsertLargeChunk(AsTree(p), psize);
        if (--m_releaseChecks == 0)
            ReleaseUnusedSegments();
    }
}

void CRecordHeap::FreeSorted(void* const* mem, size_t count) noexcept
{
    for (size_t i = 0; i < count;)
    {
        size_t next = i + 1;
        SChunk* p = MemToChunk(mem[i]);
        if (IsHeldChunk(mem[i]))
        {
            // Joined while both are in use: the chunk behind p grows p, and p's neighbours
            // keep their view of it (in use).
            size_t size = ChunkSize(p);
            while (next < count && mem[next] == ChunkToMem(PlusOffset(p, size)) &&
                   IsHeldChunk(mem[next]))
                size += ChunkSize(MemToChunk(mem[next++]));
            if (next > i + 1)
                p->head = size | (p->head & kPinuse) | kCinuse;
        }
        FreeLocked(mem[i]); // checks mem[i] in full
        i = next;
    }
}

bool CRecordHeap::IsHeldChunk(const void* mem) const noexcept
{
    if ((reinterpret_cast<uintptr_t>(mem) & kAlignMask) != 0)
        return false;
    const SChunk* p = MemToChunk(const_cast<void*>(mem));
    return OkAddress(p) && m_system.Owns(p) && Cinuse(p);
}

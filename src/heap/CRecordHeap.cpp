// The part of CRecordHeap that serves requests from memory it holds: first use, the entry points,
// allocation and release, and the small and tree bins. Growth, direct mappings and the return of
// memory are in CRecordHeapSegments.cpp. Everything below the entry points runs under m_lock.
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

size_t CRecordHeap::AllocateMany(size_t bytes, size_t count, void** out) noexcept
{
    EnsureInit();
    if (count == 0 || bytes >= kMaxRequest || !Lock())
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

// ---------------------------------------------------------------------------------------------
// Bins

void CRecordHeap::InsertSmallChunk(SChunk* p, size_t s) noexcept
{
    const unsigned i = SmallIndex(s);
    SChunk* b = SmallBinAt(i);
    SChunk* f = b;
    if ((m_smallMap & IdxToBit(i)) == 0)
        m_smallMap |= IdxToBit(i);
    else if (OkAddress(b->fd))
        f = b->fd;
    else
        HeapFault();
    b->fd = p;
    f->bk = p;
    p->fd = f;
    p->bk = b;
}

void CRecordHeap::UnlinkSmallChunk(SChunk* p, size_t s) noexcept
{
    SChunk* f = p->fd;
    SChunk* b = p->bk;
    const unsigned i = SmallIndex(s);
    SChunk* bin = SmallBinAt(i);
    if (!(f == bin || (OkAddress(f) && f->bk == p)))
        HeapFault();
    if (b == f)
    {
        if (f != bin)
            HeapFault();
        m_smallMap &= ~IdxToBit(i);
        return;
    }
    if (!(b == bin || (OkAddress(b) && b->fd == p)))
        HeapFault();
    f->bk = b;
    b->fd = f;
}

void CRecordHeap::UnlinkFirstSmallChunk(SChunk* b, SChunk* p, unsigned i) noexcept
{
    SChunk* f = p->fd;
    if (b == f)
    {
        m_smallMap &= ~IdxToBit(i);
        return;
    }
    if (!(OkAddress(f) && f->bk == p))
        HeapFault();
    f->bk = b;
    b->fd = f;
}

void CRecordHeap::InsertLargeChunk(STreeChunk* x, size_t s) noexcept
{
    const unsigned i = TreeIndex(s);
    STreeChunk** h = &m_treeBins[i];
    x->index = i;
    x->child[0] = x->child[1] = nullptr;
    if ((m_treeMap & IdxToBit(i)) == 0)
    {
        m_treeMap |= IdxToBit(i);
        *h = x;
        x->parent = TreeBinSentinel(i);
        x->fd = x->bk = x;
        return;
    }
    STreeChunk* t = *h;
    size_t k = s << LeftShiftForTreeIndex(i);
    for (;;)
    {
        if (!OkAddress(t))
            HeapFault();
        if (ChunkSize(t) != s)
        {
            STreeChunk** c = &t->child[(k >> (kSizeTBits - 1)) & 1];
            k <<= 1;
            if (*c != nullptr)
                t = *c;
            else
            {
                *c = x;
                x->parent = t;
                x->fd = x->bk = x;
                return;
            }
        }
        else
        {
            // Same size: join the ring after the node; ring members have no parent.
            SChunk* f = t->fd;
            if (!OkAddress(f))
                HeapFault();
            t->fd = f->bk = x;
            x->fd = f;
            x->bk = t;
            x->parent = nullptr;
            return;
        }
    }
}

void CRecordHeap::UnlinkLargeChunk(STreeChunk* x) noexcept
{
    STreeChunk* xp = x->parent;
    STreeChunk* r;
    if (x->bk != x)
    {
        // Not alone in its ring: the ring neighbour takes its place.
        SChunk* f = x->fd;
        r = AsTree(x->bk);
        if (!(OkAddress(f) && f->bk == x && r->fd == x))
            HeapFault();
        f->bk = r;
        r->fd = f;
    }
    else
    {
        // Alone: replace it by the rightmost leaf of its subtree.
        STreeChunk** rp;
        if ((r = *(rp = &x->child[1])) != nullptr || (r = *(rp = &x->child[0])) != nullptr)
        {
            STreeChunk** cp;
            while (*(cp = &r->child[1]) != nullptr || *(cp = &r->child[0]) != nullptr)
                r = *(rp = cp);
            if (!OkAddress(rp))
                HeapFault();
            *rp = nullptr;
        }
    }
    if (xp == nullptr)
        return; // a ring member, not a node of the tree
    STreeChunk** h = &m_treeBins[x->index];
    if (x == *h)
    {
        if ((*h = r) == nullptr)
            m_treeMap &= ~IdxToBit(x->index);
    }
    else if (OkAddress(xp))
    {
        if (xp->child[0] == x)
            xp->child[0] = r;
        else
            xp->child[1] = r;
    }
    else
        HeapFault();
    if (r == nullptr)
        return;
    if (!OkAddress(r))
        HeapFault();
    r->parent = xp;
    STreeChunk* const children[2] = {x->child[0], x->child[1]};
    for (unsigned k = 0; k < 2; ++k)
    {
        STreeChunk* c = children[k];
        if (c == nullptr)
            continue;
        if (!OkAddress(c))
            HeapFault();
        r->child[k] = c;
        c->parent = r;
    }
}

void CRecordHeap::InsertChunk(SChunk* p, size_t s) noexcept
{
    if (IsSmall(s))
        InsertSmallChunk(p, s);
    else
        InsertLargeChunk(AsTree(p), s);
}

void CRecordHeap::UnlinkChunk(SChunk* p, size_t s) noexcept
{
    if (IsSmall(s))
        UnlinkSmallChunk(p, s);
    else
        UnlinkLargeChunk(AsTree(p));
}

void CRecordHeap::ReplaceDv(SChunk* p, size_t s) noexcept
{
    if (m_dvSize != 0)
        InsertChunk(m_dv, m_dvSize);
    m_dvSize = s;
    m_dv = p;
}

void CRecordHeap::JoinTop(SChunk* p, size_t psize) noexcept
{
    m_topSize += psize;
    m_top = p;
    p->head = m_topSize | kPinuse;
}

void CRecordHeap::JoinDv(SChunk* p, size_t psize) noexcept
{
    m_dvSize += psize;
    m_dv = p;
    SetSizeAndPinuseOfFreeChunk(p, m_dvSize);
}

void CRecordHeap::BestFitAlongLeft(STreeChunk* t, size_t nb, STreeChunk*& v, size_t& rsize) noexcept
{
    // The smallest chunk of a subtree lies on the path of leftmost children.
    for (; t != nullptr; t = LeftmostChild(t))
    {
        const size_t trem = ChunkSize(t) - nb;
        if (trem < rsize)
        {
            rsize = trem;
            v = t;
        }
    }
}

void* CRecordHeap::TakeTreeChunk(STreeChunk* v, size_t nb, size_t rsize,
                                 bool remainderIsVictim) noexcept
{
    if (!OkAddress(v))
        HeapFault();
    SChunk* r = PlusOffset(v, nb);
    if (!(v < r))
        HeapFault();
    UnlinkLargeChunk(v);
    if (SplitChunk(v, nb, rsize) != nullptr)
    {
        if (remainderIsVictim)
            ReplaceDv(r, rsize);
        else
            InsertChunk(r, rsize);
    }
    return ChunkToMem(v);
}

void* CRecordHeap::TreeAllocSmall(size_t nb) noexcept
{
    // The smallest chunk of the first nonempty tree bin; its remainder becomes the victim.
    STreeChunk* v = nullptr;
    size_t rsize = 0 - nb;
    BestFitAlongLeft(m_treeBins[BitToIndex(LeastBit(m_treeMap))], nb, v, rsize);
    return TakeTreeChunk(v, nb, rsize, true);
}

void* CRecordHeap::TreeAllocLarge(size_t nb) noexcept
{
    STreeChunk* v = nullptr;
    size_t rsize = 0 - nb;
    STreeChunk* t;
    const unsigned idx = TreeIndex(nb);
    if ((t = m_treeBins[idx]) != nullptr)
    {
        // Walk down the trie along nb's bits, remembering the best fit and the last subtree
        // to the right, whose smallest chunk is the best fit if nothing fits on the path.
        size_t sizeBits = nb << LeftShiftForTreeIndex(idx);
        STreeChunk* rst = nullptr;
        for (;;)
        {
            const size_t trem = ChunkSize(t) - nb;
            if (trem < rsize)
            {
                v = t;
                if ((rsize = trem) == 0)
                    break;
            }
            STreeChunk* rt = t->child[1];
            t = t->child[(sizeBits >> (kSizeTBits - 1)) & 1];
            if (rt != nullptr && rt != t)
                rst = rt;
            if (t == nullptr)
            {
                t = rst;
                break;
            }
            sizeBits <<= 1;
        }
    }
    if (t == nullptr && v == nullptr)
    {
        const unsigned leftBits = LeftBits(IdxToBit(idx)) & m_treeMap;
        if (leftBits != 0)
            t = m_treeBins[BitToIndex(LeastBit(leftBits))];
    }
    BestFitAlongLeft(t, nb, v, rsize);
    // Leave it to the designated victim when that fits better.
    if (v == nullptr || rsize >= m_dvSize - nb)
        return nullptr;
    return TakeTreeChunk(v, nb, rsize, false);
}

// The part of CRecordHeap that deals with system memory: growth by segments from CSystemRanges,
// blocks mapped by themselves, trimming the top, the release of segments that are wholly free and
// of everything at unload. Called under the heap's lock, like the rest of CRecordHeap.
#include "CRecordHeap.h"
#include "HeapChunk.h"
#include <cstring>

using namespace heapchunk;

// ---------------------------------------------------------------------------------------------
// Growth

char* CRecordHeap::MapRange(size_t nb, size_t padding, bool topDown, size_t& size) noexcept
{
    size = AlignUp(nb + padding, m_granularity);
    if (size <= nb)
        return nullptr; // wrapped
    char* base = m_system.Map(size, topDown);
    if (base == nullptr)
        return nullptr;
    if (m_leastAddr == nullptr || base < m_leastAddr)
        m_leastAddr = base;
    if ((m_footprint += size) > m_maxFootprint)
        m_maxFootprint = m_footprint;
    return base;
}

void* CRecordHeap::SysAlloc(size_t nb) noexcept
{
    // Large requests get a mapping of their own once the heap has a top chunk; if that fails
    // they are served from the segments like any other.
    if ((m_flags & kUseMmap) != 0 && nb >= m_mmapThreshold && m_topSize != 0)
    {
        void* mem = DirectAlloc(nb);
        if (mem != nullptr)
            return mem;
    }

    size_t tsize;
    char* tbase = MapRange(nb, kSysAllocPadding, false, tsize);
    if (tbase == nullptr)
        return nullptr;

    if (m_top == nullptr)
    {
        m_seg.base = tbase;
        m_seg.size = tsize;
        m_seg.flags = kSegmentMapped;
        m_seg.next = nullptr;
        m_heapMagic = m_magic.load(std::memory_order_relaxed);
        m_releaseChecks = kReleaseCheckRate;
        InitBins();
        InitTop(reinterpret_cast<SChunk*>(tbase), tsize - kTopFootSize);
    }
    else
    {
        // Join the new range to the top's segment when it follows it directly.
        SSegment* sp = &m_seg;
        while (sp != nullptr && tbase != sp->base + sp->size)
            sp = sp->next;
        if (sp != nullptr && (sp->flags & kSegmentMapped) == kSegmentMapped &&
            reinterpret_cast<char*>(m_top) >= sp->base &&
            reinterpret_cast<char*>(m_top) < sp->base + sp->size)
        {
            sp->size += tsize;
            InitTop(m_top, m_topSize + tsize);
        }
        else
        {
            sp = &m_seg;
            while (sp != nullptr && sp->base != tbase + tsize)
                sp = sp->next;
            if (sp != nullptr && (sp->flags & kSegmentMapped) == kSegmentMapped)
            {
                char* oldBase = sp->base;
                sp->base = tbase;
                sp->size += tsize;
                return PrependAlloc(tbase, oldBase, nb);
            }
            AddSegment(tbase, tsize, kSegmentMapped);
        }
    }

    if (nb < m_topSize)
        return CarveFromTop(nb);
    return nullptr;
}

void CRecordHeap::InitTop(SChunk* p, size_t psize) noexcept
{
    const size_t offset = AlignOffset(ChunkToMem(p));
    p = PlusOffset(p, offset);
    psize -= offset;
    m_top = p;
    m_topSize = psize;
    p->head = psize | kPinuse;
    // The fake chunk after the top holds only the top-foot space.
    PlusOffset(p, psize)->head = kTopFootSize;
    m_trimCheck = m_trimThreshold;
}

void CRecordHeap::InitBins() noexcept
{
    for (unsigned i = 0; i < kSmallBinCount; ++i)
    {
        SChunk* bin = SmallBinAt(i);
        bin->fd = bin->bk = bin;
    }
}

void CRecordHeap::AddSegment(char* base, size_t size, unsigned flags) noexcept
{
    // The old top's segment keeps its record and fence words at its tail; what is left of the old
    // top before them becomes an ordinary free chunk. The new range gets the top.
    char* oldTop = reinterpret_cast<char*>(m_top);
    SSegment* oldSp = SegmentHolding(oldTop);
    if (oldSp == nullptr)
        HeapFault();
    char* oldEnd = oldSp->base + oldSp->size;
    char* rawSp = oldEnd - (kSegmentRecordSize + 4 * kSizeTSize + kAlignMask);
    char* asp = rawSp + AlignOffset(rawSp + 2 * kSizeTSize);
    char* csp = asp < oldTop + kMinChunkSize ? oldTop : asp;
    SChunk* sp = reinterpret_cast<SChunk*>(csp);
    SSegment* ss = static_cast<SSegment*>(ChunkToMem(sp));
    SChunk* p = PlusOffset(sp, kSegmentRecordSize);

    InitTop(reinterpret_cast<SChunk*>(base), size - kTopFootSize);

    SetSizeAndPinuseOfInuseChunk(sp, kSegmentRecordSize);
    *ss = m_seg;
    m_seg.base = base;
    m_seg.size = size;
    m_seg.flags = flags;
    m_seg.next = ss;

    for (;;)
    {
        SChunk* nextp = PlusOffset(p, kSizeTSize);
        p->head = kFencepostHead;
        if (reinterpret_cast<char*>(&nextp->head) < oldEnd)
            p = nextp;
        else
            break;
    }

    if (csp != oldTop)
    {
        SChunk* q = reinterpret_cast<SChunk*>(oldTop);
        const size_t psize = size_t(csp - oldTop);
        SetFreeWithPinuse(q, psize, PlusOffset(q, psize));
        InsertChunk(q, psize);
    }
}

void* CRecordHeap::PrependAlloc(char* newBase, char* oldBase, size_t nb) noexcept
{
    // The new range lies just below an existing segment: serve nb from its start and join the
    // rest to the first chunk of the old segment.
    SChunk* p = AlignAsChunk(newBase);
    SChunk* oldFirst = AlignAsChunk(oldBase);
    const size_t psize = size_t(reinterpret_cast<char*>(oldFirst) - reinterpret_cast<char*>(p));
    SChunk* q = PlusOffset(p, nb);
    size_t qsize = psize - nb;
    SetSizeAndPinuseOfInuseChunk(p, nb);

    if (oldFirst == m_top)
        JoinTop(q, qsize);
    else if (oldFirst == m_dv)
        JoinDv(q, qsize);
    else
    {
        if (!IsInuse(oldFirst))
        {
            const size_t nsize = ChunkSize(oldFirst);
            UnlinkChunk(oldFirst, nsize);
            oldFirst = PlusOffset(oldFirst, nsize);
            qsize += nsize;
        }
        SetFreeWithPinuse(q, qsize, oldFirst);
        InsertChunk(q, qsize);
    }
    return ChunkToMem(p);
}

CRecordHeap::SSegment* CRecordHeap::SegmentHolding(const char* addr) noexcept
{
    for (SSegment* sp = &m_seg; sp != nullptr; sp = sp->next)
        if (addr >= sp->base && addr < sp->base + sp->size)
            return sp;
    return nullptr;
}

bool CRecordHeap::HasSegmentLink(const SSegment* ss) noexcept
{
    for (SSegment* sp = &m_seg; sp != nullptr; sp = sp->next)
    {
        const char* at = reinterpret_cast<const char*>(sp);
        if (at >= ss->base && at < ss->base + ss->size)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Blocks mapped by themselves

void* CRecordHeap::DirectAlloc(size_t nb) noexcept
{
    size_t size;
    char* base = MapRange(nb, kDirectPadding, true, size);
    if (base == nullptr)
        return nullptr;
    const size_t offset = AlignOffset(base + 2 * kSizeTSize);
    const size_t psize = size - offset - kMmapFootPad;
    SChunk* p = reinterpret_cast<SChunk*>(base + offset);
    p->prevFoot = offset;
    p->head = psize;
    PlusOffset(p, psize)->head = kFencepostHead;
    PlusOffset(p, psize + kSizeTSize)->head = 0;
    m_directMapped += size;
    ++m_directCount;
    return ChunkToMem(p);
}

void CRecordHeap::FreeDirect(SChunk* p, size_t psize) noexcept
{
    const size_t offset = p->prevFoot;
    char* base = reinterpret_cast<char*>(p) - offset;
    const size_t total = psize + offset + kMmapFootPad;
    if (offset > kAlignMask || (reinterpret_cast<uintptr_t>(base) & (m_granularity - 1)) != 0 ||
        psize < kMinChunkSize || total <= psize || (total & (m_granularity - 1)) != 0 ||
        !m_system.OwnsRange(base, total))
        HeapFault();
    if (PlusOffset(p, psize)->head != kFencepostHead ||
        PlusOffset(p, psize + kSizeTSize)->head != 0)
        HeapFault();
    if (m_system.Release(base, total))
    {
        m_footprint -= total;
        m_directMapped -= total;
        --m_directCount;
    }
}

// ---------------------------------------------------------------------------------------------
// Returning memory

void CRecordHeap::SysTrim(size_t pad) noexcept
{
    size_t released = 0;
    if (pad < kMaxRequest && m_top != nullptr)
    {
        pad += kTopFootSize;
        if (m_topSize > pad)
        {
            // Whole allocation units past the top's first one may go back from the segment's end.
            const size_t unit = m_granularity;
            const size_t extra = ((m_topSize - pad + (unit - 1)) / unit - 1) * unit;
            SSegment* sp = SegmentHolding(reinterpret_cast<char*>(m_top));
            if (sp != nullptr && (sp->flags & kSegmentMapped) != 0 && extra != 0 &&
                sp->size >= extra && !HasSegmentLink(sp))
            {
                // A segment can span several allocations joined end to end; only whole ones can
                // go back, so the cut moves up to the first allocation that starts at or after it.
                char* end = sp->base + sp->size;
                char* cut = m_system.FirstAllocationFrom(end - extra, end);
                if (cut < end && m_system.Release(cut, size_t(end - cut)))
                    released = size_t(end - cut);
            }
            if (released != 0)
            {
                sp->size -= released;
                m_footprint -= released;
                InitTop(m_top, m_topSize - released);
            }
        }
        released += ReleaseUnusedSegments();
        // Nothing to give back: stop trying until the top changes segment.
        if (released == 0 && m_topSize > m_trimCheck)
            m_trimCheck = kMaxSize;
    }
}

size_t CRecordHeap::ReleaseUnusedSegments() noexcept
{
    // Return every segment (but the top's) that is one free chunk from its start to its top foot.
    size_t released = 0;
    size_t segments = 0;
    SSegment* pred = &m_seg;
    SSegment* sp = pred->next;
    while (sp != nullptr)
    {
        char* base = sp->base;
        const size_t size = sp->size;
        SSegment* next = sp->next;
        ++segments;
        if ((sp->flags & kSegmentMapped) != 0)
        {
            SChunk* p = AlignAsChunk(base);
            const size_t psize = ChunkSize(p);
            if (!IsInuse(p) && base + psize >= base + size - kTopFootSize)
            {
                STreeChunk* tp = AsTree(p);
                if (p == m_dv)
                    ClearDv();
                else
                    UnlinkLargeChunk(tp);
                if (m_system.Release(base, size))
                {
                    released += size;
                    m_footprint -= size;
                    sp = pred;
                    sp->next = next;
                }
                else
                    InsertLargeChunk(tp, psize);
            }
        }
        pred = sp;
        sp = next;
    }
    m_releaseChecks = segments > kReleaseCheckRate ? segments : kReleaseCheckRate;
    return released;
}

void CRecordHeap::ReleaseAll() noexcept
{
    if (m_magic.load(std::memory_order_acquire) == 0)
        return; // never used
    {
        CHeapSpinLock::CHold hold(m_lock);
        // The record of each older segment sits at that segment's own tail, so
        // it is read before its segment goes.
        SSegment current = m_seg;
        for (;;)
        {
            const SSegment* next = current.next;
            // A range that fails the release checks stays allocated; the heap starts over anyway.
            if (current.base != nullptr && (current.flags & kSegmentMapped) != 0)
                static_cast<void>(m_system.Release(current.base, current.size));
            if (next == nullptr)
                break;
            current = *next;
        }
    }
    // Everything back to the zero state of a heap never used.
    memset(static_cast<void*>(this), 0, sizeof *this);
}

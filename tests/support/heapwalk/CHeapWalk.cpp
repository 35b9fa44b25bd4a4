/*
 * Walks a live record heap under its lock and decides whether its bookkeeping agrees with its
 * memory. Control runs from the header figures to the segment list, the chunks in the segments and
 * then the bins, and the first mismatch ends the walk. The order matters: segment ranges are
 * checked before chunk headers inside them are read, and the chunk walk builds the sorted list of
 * free chunks in which the bin walks look up what they meet. A shared counter of binned chunks
 * must finally equal that list's length.
 */
#include "CHeapWalk.h"
#include "HeapChunk.h"
#include <algorithm>

using namespace heapchunk;

bool CHeapWalk::Run()
{
    if (!CheckHeader())
        return false;
    if (m_heap.m_top == nullptr)
    {
        // Never grown, or everything returned: nothing may be left in the bins.
        const CRecordHeap& h = m_heap;
        return h.m_smallMap == 0 && h.m_treeMap == 0 && h.m_dv == nullptr && h.m_dvSize == 0 &&
               h.m_topSize == 0 && h.m_footprint == h.m_directMapped;
    }
    if (!WalkSegments() || !WalkChunks() || !WalkSmallBins() || !WalkTreeBins())
        return false;
    // With 5 free chunks in the segments and 4 met in the bins, one free chunk is filed nowhere,
    // which the bin walks alone can't notice.
    if (m_binned != m_freeChunks.size())
        return false;
    m_stats.segments = m_ranges.size();
    return m_heap.m_releaseChecks != 0;
}

bool CHeapWalk::CheckHeader()
{
    const CRecordHeap& h = m_heap;
    m_stats.footprint = h.m_footprint;
    m_stats.maxFootprint = h.m_maxFootprint;
    m_stats.directBlocks = h.m_directCount;
    m_stats.directBytes = h.m_directMapped;
    // Starts from the directly mapped bytes, as those blocks lie outside the segments; the chunk
    // walk adds the rest.
    m_stats.inUseBytes = h.m_directMapped;

    const size_t magic = h.m_magic.load();
    if (magic == 0 || (magic & 7u) != 0 || (magic & 8u) == 0)
        return false;
    if (h.m_top == nullptr)
        return true;
    if (h.m_heapMagic != magic || h.m_topSize == 0 || (h.m_dv == nullptr) != (h.m_dvSize == 0))
        return false;
    return h.m_footprint <= h.m_maxFootprint;
}

bool CHeapWalk::WalkSegments()
{
    const CRecordHeap& h = m_heap;
    const size_t granularity = h.m_granularity;
    // A segment spans at least one granule, so this bounds the list even if its links form a
    // cycle: a footprint of 3 granules gives 4, and a fifth record fails.
    const size_t maxSegments = h.m_footprint / granularity + 1;
    size_t segmentBytes = 0;
    for (const SSegment* sp = &h.m_seg; sp != nullptr; sp = sp->next)
    {
        if (m_ranges.size() >= maxSegments)
            return false;
        const uintptr_t base = reinterpret_cast<uintptr_t>(sp->base);
        if (sp->size == 0 || (base & (granularity - 1)) != 0 ||
            (sp->size & (granularity - 1)) != 0 || base + sp->size < base ||
            sp->base < h.m_leastAddr || (sp->flags & kSegmentMapped) == 0 ||
            !h.m_system.OwnsRange(sp->base, sp->size))
            return false;
        // The first record is a member of the heap object itself; later ones must lie inside the
        // segment they describe.
        if (sp != &h.m_seg)
        {
            const char* at = reinterpret_cast<const char*>(sp);
            if (at < sp->base || at + sizeof(SSegment) > sp->base + sp->size)
                return false;
        }
        segmentBytes += sp->size;
        m_ranges.emplace_back(sp->base, sp->size);
    }
    if (segmentBytes + h.m_directMapped != h.m_footprint)
        return false;
    std::sort(m_ranges.begin(), m_ranges.end());
    // Once sorted by base, comparing neighbours is enough to find an overlap. Segments that merely
    // touch are accepted.
    for (size_t i = 1; i < m_ranges.size(); ++i)
        if (m_ranges[i - 1].first + m_ranges[i - 1].second > m_ranges[i].first)
            return false;
    return true;
}

bool CHeapWalk::WalkChunks()
{
    bool dvSeen = false;
    bool topSeen = false;
    for (SSegment* sp = &m_heap.m_seg; sp != nullptr; sp = sp->next)
        if (!WalkChunksOf(sp, dvSeen, topSeen))
            return false;
    if (!topSeen || dvSeen != (m_heap.m_dv != nullptr))
        return false;
    std::sort(m_freeChunks.begin(), m_freeChunks.end());
    return true;
}

bool CHeapWalk::WalkChunksOf(SSegment* sp, bool& dvSeen, bool& topSeen)
{
    const CRecordHeap& h = m_heap;
    char* const end = sp->base + sp->size;
    SChunk* q = AlignAsChunk(sp->base);
    SChunk* last = nullptr;
    bool lastFree = false;
    if (!Pinuse(q))
        return false;
    while (reinterpret_cast<char*>(q) >= sp->base &&
           reinterpret_cast<char*>(q) + 2 * kSizeTSize <= end && q != h.m_top &&
           q->head != kFencepostHead)
    {
        const size_t sz = ChunkSize(q);
        // The minimum size keeps the walk moving forward, and the two spare words let the next
        // chunk's prevFoot and head be read within the segment.
        if (sz < kMinChunkSize || size_t(end - reinterpret_cast<char*>(q)) < sz + 2 * kSizeTSize)
            return false;
        SChunk* next = PlusOffset(q, sz);
        if (IsDirect(q))
            return false;
        if (IsInuse(q))
        {
            if (!Pinuse(next))
                return false;
            // The record of an older segment is no block of anyone's.
            if (sp == &h.m_seg || ChunkToMem(q) != static_cast<void*>(sp) ||
                sz != kSegmentRecordSize)
                m_stats.inUseBytes += sz;
            lastFree = false;
        }
        else
        {
            // Two free chunks in a row, or one right before the top, count as damage because they
            // should have been merged. The next chunk must also repeat the size: after a free
            // chunk of 96 bytes its prevFoot is 96.
            if (lastFree || Pinuse(next) || next->prevFoot != sz || next == h.m_top)
                return false;
            // The designated victim sits in no bin, so it stays out of m_freeChunks; listing it
            // would make the final count in Run fail.
            if (q == h.m_dv)
            {
                if (sz != h.m_dvSize || dvSeen)
                    return false;
                dvSeen = true;
            }
            else
                m_freeChunks.push_back(q);
            m_stats.freeBytes += sz;
            lastFree = true;
        }
        last = q;
        q = next;
    }
    if (q == h.m_top)
    {
        if (sp != &h.m_seg || lastFree || topSeen || h.m_top->head != (h.m_topSize | kPinuse) ||
            reinterpret_cast<char*>(h.m_top) + h.m_topSize + kTopFootSize != end)
            return false;
        m_stats.freeBytes += h.m_topSize;
        topSeen = true;
        return true;
    }
    // A segment without the top ends with its own record and the fence words.
    if (sp == &h.m_seg || last == nullptr || ChunkSize(last) != kSegmentRecordSize ||
        !IsInuse(last) || ChunkToMem(last) != static_cast<void*>(sp) ||
        q != PlusOffset(last, kSegmentRecordSize))
        return false;
    // Steps one word at a time, so each head read is the next word up to the segment's end.
    for (SChunk* f = q; reinterpret_cast<char*>(&f->head) < end; f = PlusOffset(f, kSizeTSize))
        if (f->head != kFencepostHead)
            return false;
    return true;
}

bool CHeapWalk::IsFreeChunk(SChunk* p) const
{
    return std::binary_search(m_freeChunks.begin(), m_freeChunks.end(), p);
}

bool CHeapWalk::WalkSmallBins()
{
    for (unsigned i = 0; i < CRecordHeap::kSmallBinCount; ++i)
    {
        SChunk* bin = m_heap.SmallBinAt(i);
        const bool marked = (m_heap.m_smallMap & IdxToBit(i)) != 0;
        // An unmarked bin isn't opened. Chunks stranded in it still fail the walk, since m_binned
        // then stays below the number of free chunks.
        if (!marked)
            continue;
        if (i < 2 || bin->fd == bin)
            return false;
        SChunk* prev = bin;
        for (SChunk* p = bin->fd; p != bin; prev = p, p = p->fd)
        {
            // The order of the tests matters: the count stops a ring that never returns to bin,
            // and the lookup comes before p's own fields are read.
            if (++m_binned > m_freeChunks.size() || !IsFreeChunk(p) ||
                ChunkSize(p) != SmallIndexToSize(i) || p->bk != prev)
                return false;
        }
        if (bin->bk != prev)
            return false;
    }
    return true;
}

bool CHeapWalk::WalkTreeBins()
{
    for (unsigned i = 0; i < CRecordHeap::kTreeBinCount; ++i)
    {
        STreeChunk* root = m_heap.m_treeBins[i];
        const bool marked = (m_heap.m_treeMap & IdxToBit(i)) != 0;
        if (marked != (root != nullptr))
            return false;
        if (root != nullptr && !WalkTree(i, root))
            return false;
    }
    return true;
}

bool CHeapWalk::WalkTree(unsigned i, STreeChunk* root)
{
    if (root->parent != m_heap.TreeBinSentinel(i))
        return false;
    // The bits of a node's size below the bin's prefix spell its path from the root.
    struct SFrame
    {
        STreeChunk* node;
        unsigned depth;
        size_t mask;
        size_t bits;
    };
    const unsigned shift = LeftShiftForTreeIndex(i);
    // An explicit stack replaces recursion. mask holds the size bits already decided by the path
    // and bits their values: child 1 and then child 0 set the top two bits of mask, but only the
    // topmost of bits.
    std::vector<SFrame> stack{{root, 0, 0, 0}};
    while (!stack.empty())
    {
        const SFrame f = stack.back();
        stack.pop_back();
        STreeChunk* t = f.node;
        if (f.depth > kSizeTBits || !IsFreeChunk(t))
            return false;
        const size_t sz = ChunkSize(t);
        if (TreeIndex(sz) != i || sz < MinSizeForTreeIndex(i) || t->index != i ||
            ((sz << shift) & f.mask) != f.bits)
            return false;
        SChunk* prev = t;
        // Starts at t->fd and ends at t, so t's own bk is checked last and t is counted once; a
        // node alone in its ring adds 1.
        for (SChunk* u = t->fd;; prev = u, u = u->fd)
        {
            if (u->bk != prev || ++m_binned > m_freeChunks.size())
                return false;
            if (u == t)
                break;
            STreeChunk* m = AsTree(u);
            // Only one chunk of each size is linked into the tree; the others hang on its ring
            // with no parent or children.
            if (!IsFreeChunk(m) || ChunkSize(m) != sz || m->index != i || m->parent != nullptr ||
                m->child[0] != nullptr || m->child[1] != nullptr)
                return false;
        }
        // No size bit is left to branch on here, and the shift count below would wrap around.
        if (f.depth >= kSizeTBits)
        {
            if (t->child[0] != nullptr || t->child[1] != nullptr)
                return false;
            continue;
        }
        const size_t bit = size_t(1) << (kSizeTBits - 1 - f.depth);
        for (unsigned k = 0; k < 2; ++k)
        {
            STreeChunk* c = t->child[k];
            if (c == nullptr)
                continue;
            if (c->parent != t)
                return false;
            stack.push_back({c, f.depth + 1, f.mask | bit, f.bits | (k ? bit : 0)});
        }
    }
    return true;
}

bool CHeapWalk::Check(CRecordHeap& heap, DlHeapStats* out) noexcept
{
    // Filled locally and copied out after the lock is released. When the walk fails, *out still
    // gets the figures gathered so far, with the rest zero.
    DlHeapStats stats{};
    heap.EnsureInit();
    bool ok = false;
    {
        CHeapSpinLock::CHold hold(heap.m_lock);
        // An exception leaving this noexcept function would end the process, so a failed list
        // allocation becomes a false result.
        try
        {
            ok = CHeapWalk(heap, stats).Run();
        }
        catch (...)
        {
            ok = false; // the walk's own lists found no memory
        }
    }
    if (out != nullptr)
        *out = stats;
    return ok;
}

bool dlheap_check(DlHeapStats* out)
{
    return CHeapWalk::Check(g_recordHeap, out);
}

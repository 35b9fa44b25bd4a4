#include "CRecordHeap.h"
#include <cstring>
#include "RecordHeap.h"
#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

// Layout, as seen from one chunk p:
//   p + 0  prevFoot   size of the previous chunk, only while that chunk is free
//   p + 4  head       size | CINUSE (this chunk in use) | PINUSE (previous chunk in use)
//   p + 8  payload    (fd, bk and the tree links while the chunk is free)
// An in-use chunk costs only its head word: the payload runs on over the next chunk's prevFoot.
// A directly mapped chunk has neither in-use bit; its prevFoot holds its offset from the start of
// its mapping, and two fence words follow it.

namespace
{
using SChunk = CRecordHeap::SChunk;
using STreeChunk = CRecordHeap::STreeChunk;
using SSegment = CRecordHeap::SSegment;

constexpr size_t kSizeTSize = sizeof(size_t);
constexpr unsigned kSizeTBits = 8 * sizeof(size_t);
constexpr size_t kAlignment = 8;
constexpr size_t kAlignMask = kAlignment - 1;
constexpr size_t kChunkOverhead = kSizeTSize;
constexpr size_t kMmapFootPad = 4 * kSizeTSize;
constexpr size_t kMinChunkSize = 16;
constexpr size_t kMaxRequest = (0 - kMinChunkSize) << 2;
constexpr size_t kMinRequest = kMinChunkSize - kChunkOverhead - 1;
constexpr size_t kMaxSize = ~size_t(0);

constexpr size_t kPinuse = 1;
constexpr size_t kCinuse = 2;
constexpr size_t kInuseBits = kPinuse | kCinuse;
constexpr size_t kFlagBits = 7;
constexpr size_t kFencepostHead = kInuseBits | kSizeTSize;

constexpr unsigned kSmallBinShift = 3;
constexpr unsigned kTreeBinShift = 8;
constexpr size_t kMinLargeSize = size_t(1) << kTreeBinShift;
constexpr size_t kMaxSmallSize = kMinLargeSize - 1;
constexpr size_t kMaxSmallRequest = kMaxSmallSize - kAlignMask - kChunkOverhead;

constexpr size_t PadRequest(size_t req)
{
    return (req + kChunkOverhead + kAlignMask) & ~kAlignMask;
}

// Space kept after the top chunk of every segment: room for a segment record and fence words.
constexpr size_t kSegmentRecordSize = PadRequest(sizeof(SSegment));
constexpr size_t kTopFootSize = kSegmentRecordSize + kMinChunkSize;
constexpr size_t kSysAllocPadding = kTopFootSize + kAlignment;
constexpr size_t kDirectPadding = 6 * kSizeTSize + kAlignMask;

constexpr size_t kMmapThreshold = 0x40000;
constexpr size_t kTrimThreshold = 0x200000;
constexpr size_t kReleaseCheckRate = 4095;

constexpr unsigned kUseMmap = 1;
constexpr unsigned kUseLock = 2;
constexpr unsigned kNonContiguous = 4;
constexpr unsigned kSegmentMapped = 1;

static_assert(sizeof(size_t) == 4 && sizeof(void*) == 4, "the record heap is laid out for 32 bits");
static_assert(sizeof(SChunk) == 16 && sizeof(STreeChunk) == 32 && sizeof(SSegment) == 16,
              "chunk and segment records");
static_assert(kMaxRequest == 0xFFFFFFC0u, "largest request");
static_assert(kMaxSmallRequest == 244, "largest small request");
static_assert(kSysAllocPadding == 48 && kDirectPadding == 31, "system request padding");
static_assert(CRecordHeap::kSmallBinCount == 32 && CRecordHeap::kTreeBinCount == 32, "bins");

inline size_t RequestToSize(size_t req)
{
    return req < kMinRequest ? kMinChunkSize : PadRequest(req);
}
inline size_t ChunkSize(const SChunk* p)
{
    return p->head & ~kFlagBits;
}
inline bool Cinuse(const SChunk* p)
{
    return (p->head & kCinuse) != 0;
}
inline bool Pinuse(const SChunk* p)
{
    return (p->head & kPinuse) != 0;
}
inline bool IsInuse(const SChunk* p)
{
    return (p->head & kInuseBits) != kPinuse;
}
inline bool IsDirect(const SChunk* p)
{
    return (p->head & kInuseBits) == 0;
}
inline SChunk* PlusOffset(void* p, size_t s)
{
    return reinterpret_cast<SChunk*>(static_cast<char*>(p) + s);
}
inline SChunk* MinusOffset(void* p, size_t s)
{
    return reinterpret_cast<SChunk*>(static_cast<char*>(p) - s);
}
inline void* ChunkToMem(SChunk* p)
{
    return reinterpret_cast<char*>(p) + 2 * kSizeTSize;
}
inline SChunk* MemToChunk(void* m)
{
    return reinterpret_cast<SChunk*>(static_cast<char*>(m) - 2 * kSizeTSize);
}
inline size_t AlignOffset(const void* a)
{
    const size_t low = reinterpret_cast<uintptr_t>(a) & kAlignMask;
    return low == 0 ? 0 : kAlignment - low;
}
inline SChunk* AlignAsChunk(char* a)
{
    return reinterpret_cast<SChunk*>(a + AlignOffset(a + 2 * kSizeTSize));
}
inline void SetInuseAndPinuse(SChunk* p, size_t s)
{
    p->head = s | kPinuse | kCinuse;
    PlusOffset(p, s)->head |= kPinuse;
}
inline void SetSizeAndPinuseOfInuseChunk(SChunk* p, size_t s)
{
    p->head = s | kPinuse | kCinuse;
}
inline void SetSizeAndPinuseOfFreeChunk(SChunk* p, size_t s)
{
    p->head = s | kPinuse;
    PlusOffset(p, s)->prevFoot = s;
}
inline void SetFreeWithPinuse(SChunk* p, size_t s, SChunk* next)
{
    next->head &= ~kPinuse;
    SetSizeAndPinuseOfFreeChunk(p, s);
}

inline bool IsSmall(size_t s)
{
    return (s >> kSmallBinShift) < CRecordHeap::kSmallBinCount;
}
inline unsigned SmallIndex(size_t s)
{
    return unsigned(s >> kSmallBinShift);
}
inline size_t SmallIndexToSize(unsigned i)
{
    return size_t(i) << kSmallBinShift;
}
inline unsigned IdxToBit(unsigned i)
{
    return 1u << i;
}
inline unsigned LeftBits(unsigned x)
{
    return (x << 1) | (0u - (x << 1));
}
inline unsigned LeastBit(unsigned x)
{
    return x & (0u - x);
}
inline unsigned BitToIndex(unsigned x)
{
    return unsigned(__builtin_ctz(x));
}

// Tree bins split each power of two above 256 into two halves; the last bin takes all the rest.
inline unsigned TreeIndex(size_t s)
{
    const size_t x = s >> kTreeBinShift;
    if (x == 0)
        return 0;
    if (x > 0xFFFF)
        return CRecordHeap::kTreeBinCount - 1;
    const unsigned k = 31u - unsigned(__builtin_clz(x));
    return (k << 1) + unsigned((s >> (k + (kTreeBinShift - 1))) & 1);
}
// Shift that brings the first size bit below a bin's fixed prefix to the top of the word.
inline unsigned LeftShiftForTreeIndex(unsigned i)
{
    return i == CRecordHeap::kTreeBinCount - 1 ? 0
                                               : (kSizeTBits - 1) - ((i >> 1) + kTreeBinShift - 2);
}
inline size_t MinSizeForTreeIndex(unsigned i)
{
    return (size_t(1) << ((i >> 1) + kTreeBinShift)) |
           (size_t(i & 1) << ((i >> 1) + kTreeBinShift - 1));
}
inline STreeChunk* LeftmostChild(STreeChunk* t)
{
    return t->child[0] ? t->child[0] : t->child[1];
}
inline STreeChunk* AsTree(SChunk* p)
{
    return static_cast<STreeChunk*>(p);
}

inline size_t AlignUp(size_t s, size_t unit)
{
    return (s + (unit - 1)) & ~(unit - 1);
}

// Damaged structures and bad pointers given to dlfree: there is no recovery.
[[noreturn]] __attribute__((noinline, cold)) void HeapFault()
{
    abort();
}
} // namespace

// ---------------------------------------------------------------------------------------------
// First use

void CRecordHeap::InitParams() noexcept
{
    CHeapSpinLock::CHold hold(m_globalLock);
    if (m_magic != 0)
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
    __atomic_store_n(&m_magic, magic, __ATOMIC_RELEASE);
}

// ---------------------------------------------------------------------------------------------
// Entry points

void* CRecordHeap::Allocate(size_t bytes) noexcept
{
    EnsureInit();
    if (bytes >= kMaxRequest)
        return nullptr;
    CHeapSpinLock::CHold hold(m_lock);
    return AllocateLocked(bytes);
}

void CRecordHeap::Free(void* mem) noexcept
{
    if (mem == nullptr)
        return;
    EnsureInit();
    CHeapSpinLock::CHold hold(m_lock);
    FreeLocked(mem);
}

void CRecordHeap::FreeMany(void* const* blocks, size_t count) noexcept
{
    if (count == 0)
        return;
    EnsureInit();
    CHeapSpinLock::CHold hold(m_lock);
    for (size_t i = 0; i < count; ++i)
        if (blocks[i])
            FreeLocked(blocks[i]);
}

void CRecordHeap::ReleaseAll() noexcept
{
    if (__atomic_load_n(&m_magic, __ATOMIC_ACQUIRE) == 0)
        return; // never used
    {
        CHeapSpinLock::CHold hold(m_lock);
        // The record of each older segment sits at that segment's own tail, so
        // it is read before its segment goes.
        SSegment current = m_seg;
        for (;;)
        {
            const SSegment* next = current.next;
            if (current.base != nullptr && (current.flags & kSegmentMapped) != 0)
                Unmap(current.base, current.size);
            if (next == nullptr)
                break;
            current = *next;
        }
    }
    // Everything back to the zero state of a heap never used.
    memset(static_cast<void*>(this), 0, sizeof *this);
}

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
                if (rsize < kMinChunkSize)
                    SetInuseAndPinuse(p, SmallIndexToSize(i));
                else
                {
                    SetSizeAndPinuseOfInuseChunk(p, nb);
                    SChunk* r = PlusOffset(p, nb);
                    SetSizeAndPinuseOfFreeChunk(r, rsize);
                    ReplaceDv(r, rsize);
                }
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
        const size_t rsize = m_dvSize - nb;
        SChunk* p = m_dv;
        if (rsize >= kMinChunkSize)
        {
            SChunk* r = m_dv = PlusOffset(p, nb);
            m_dvSize = rsize;
            SetSizeAndPinuseOfFreeChunk(r, rsize);
            SetSizeAndPinuseOfInuseChunk(p, nb);
        }
        else
        {
            const size_t whole = m_dvSize;
            m_dvSize = 0;
            m_dv = nullptr;
            SetInuseAndPinuse(p, whole);
        }
        return ChunkToMem(p);
    }
    if (nb < m_topSize)
    {
        const size_t rsize = m_topSize -= nb;
        SChunk* p = m_top;
        SChunk* r = m_top = PlusOffset(p, nb);
        r->head = rsize | kPinuse;
        SetSizeAndPinuseOfInuseChunk(p, nb);
        return ChunkToMem(p);
    }
    return SysAlloc(nb);
}

void CRecordHeap::FreeLocked(void* mem) noexcept
{
    // Refuse anything that is not an in-use chunk of this heap before touching any list.
    if ((reinterpret_cast<uintptr_t>(mem) & kAlignMask) != 0)
        HeapFault();
    SChunk* p = MemToChunk(mem);
    if (!OkAddress(p) || !Owns(p))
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
    if (psize < kMinChunkSize || next <= p || !Owns(next) || !Pinuse(next))
        HeapFault();

    if (!Pinuse(p))
    {
        // Coalesce backwards. The previous chunk must be free and exactly as large as our
        // prevFoot says; a chunk already merged into its predecessor fails here.
        const size_t prevSize = p->prevFoot;
        SChunk* prev = MinusOffset(p, prevSize);
        if (prevSize < kMinChunkSize || (prevSize & kAlignMask) != 0 || prev >= p ||
            !OkAddress(prev) || !Owns(prev) || prev->head != (prevSize | kPinuse))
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
            const size_t tsize = m_topSize += psize;
            m_top = p;
            p->head = tsize | kPinuse;
            if (p == m_dv)
            {
                m_dv = nullptr;
                m_dvSize = 0;
            }
            if (tsize > m_trimCheck)
                SysTrim(0);
            return;
        }
        if (next == m_dv)
        {
            const size_t dsize = m_dvSize += psize;
            m_dv = p;
            SetSizeAndPinuseOfFreeChunk(p, dsize);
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

void CRecordHeap::FreeDirect(SChunk* p, size_t psize) noexcept
{
    const size_t offset = p->prevFoot;
    char* base = reinterpret_cast<char*>(p) - offset;
    const size_t total = psize + offset + kMmapFootPad;
    if (offset > kAlignMask || (reinterpret_cast<uintptr_t>(base) & (m_granularity - 1)) != 0 ||
        psize < kMinChunkSize || total <= psize || (total & (m_granularity - 1)) != 0 ||
        !OwnsRange(base, total))
        HeapFault();
    if (PlusOffset(p, psize)->head != kFencepostHead ||
        PlusOffset(p, psize + kSizeTSize)->head != 0)
        HeapFault();
    if (Unmap(base, total))
    {
        m_footprint -= total;
        m_directMapped -= total;
        --m_directCount;
    }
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
    STreeChunk* c0 = x->child[0];
    STreeChunk* c1 = x->child[1];
    if (c0 != nullptr)
    {
        if (!OkAddress(c0))
            HeapFault();
        r->child[0] = c0;
        c0->parent = r;
    }
    if (c1 != nullptr)
    {
        if (!OkAddress(c1))
            HeapFault();
        r->child[1] = c1;
        c1->parent = r;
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
    if (rsize < kMinChunkSize)
        SetInuseAndPinuse(v, rsize + nb);
    else
    {
        SetSizeAndPinuseOfInuseChunk(v, nb);
        SetSizeAndPinuseOfFreeChunk(r, rsize);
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

// ---------------------------------------------------------------------------------------------
// Segments and the system

bool CRecordHeap::OwnsRange(const char* base, size_t size) const noexcept
{
    const uintptr_t first = reinterpret_cast<uintptr_t>(base) >> kUnitShift;
    const uintptr_t last = (reinterpret_cast<uintptr_t>(base) + size - 1) >> kUnitShift;
    if (size == 0 || last < first)
        return false;
    for (uintptr_t u = first; u <= last; ++u)
        if (m_unitOwners[u] == 0)
            return false;
    return true;
}

void CRecordHeap::AddUnits(const char* base, size_t size) noexcept
{
    const uintptr_t first = reinterpret_cast<uintptr_t>(base) >> kUnitShift;
    const uintptr_t last = (reinterpret_cast<uintptr_t>(base) + size - 1) >> kUnitShift;
    for (uintptr_t u = first; u <= last; ++u)
        ++m_unitOwners[u];
}

void CRecordHeap::RemoveUnits(const char* base, size_t size) noexcept
{
    const uintptr_t first = reinterpret_cast<uintptr_t>(base) >> kUnitShift;
    const uintptr_t last = (reinterpret_cast<uintptr_t>(base) + size - 1) >> kUnitShift;
    for (uintptr_t u = first; u <= last; ++u)
        --m_unitOwners[u];
}

char* CRecordHeap::MapSegment(size_t size) noexcept
{
    char* p =
        static_cast<char*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (p != nullptr)
        AddUnits(p, size);
    return p;
}

char* CRecordHeap::MapDirect(size_t size) noexcept
{
    char* p = static_cast<char*>(
        VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE));
    if (p != nullptr)
        AddUnits(p, size);
    return p;
}

bool CRecordHeap::Unmap(char* base, size_t size) noexcept
{
    // Every region of the range must be a whole committed allocation of its own, starting where
    // the previous one ended and ending inside the range. All are checked before any is released,
    // so a range that fails stays wholly allocated.
    MEMORY_BASIC_INFORMATION info;
    char* cursor = base;
    size_t left = size;
    while (left != 0)
    {
        if (VirtualQuery(cursor, &info, sizeof(info)) == 0)
            return false;
        if (info.BaseAddress != cursor || info.AllocationBase != cursor ||
            info.State != MEM_COMMIT || info.RegionSize > left)
            return false;
        cursor += info.RegionSize;
        left -= info.RegionSize;
    }
    cursor = base;
    left = size;
    while (left != 0)
    {
        if (VirtualQuery(cursor, &info, sizeof(info)) == 0)
            HeapFault();
        const size_t region = info.RegionSize;
        if (!VirtualFree(cursor, 0, MEM_RELEASE))
            HeapFault(); // part of the range is gone already: the heap can't go on
        RemoveUnits(cursor, region);
        cursor += region;
        left -= region;
    }
    return true;
}

char* CRecordHeap::FirstAllocationFrom(char* at, char* end) noexcept
{
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(at, &info, sizeof(info)) == 0)
        return end;
    if (info.AllocationBase == at)
        return at;
    char* next = static_cast<char*>(info.BaseAddress) + info.RegionSize;
    return next < end && next > at ? next : end;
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

void* CRecordHeap::DirectAlloc(size_t nb) noexcept
{
    const size_t size = AlignUp(nb + kDirectPadding, m_granularity);
    if (size <= nb)
        return nullptr; // wrapped
    char* base = MapDirect(size);
    if (base == nullptr)
        return nullptr;
    const size_t offset = AlignOffset(base + 2 * kSizeTSize);
    const size_t psize = size - offset - kMmapFootPad;
    SChunk* p = reinterpret_cast<SChunk*>(base + offset);
    p->prevFoot = offset;
    p->head = psize;
    PlusOffset(p, psize)->head = kFencepostHead;
    PlusOffset(p, psize + kSizeTSize)->head = 0;
    if (m_leastAddr == nullptr || base < m_leastAddr)
        m_leastAddr = base;
    if ((m_footprint += size) > m_maxFootprint)
        m_maxFootprint = m_footprint;
    m_directMapped += size;
    ++m_directCount;
    return ChunkToMem(p);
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
    {
        const size_t tsize = m_topSize += qsize;
        m_top = q;
        q->head = tsize | kPinuse;
    }
    else if (oldFirst == m_dv)
    {
        const size_t dsize = m_dvSize += qsize;
        m_dv = q;
        SetSizeAndPinuseOfFreeChunk(q, dsize);
    }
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

    const size_t asize = AlignUp(nb + kSysAllocPadding, m_granularity);
    if (asize <= nb)
        return nullptr; // wrapped
    char* tbase = MapSegment(asize);
    if (tbase == nullptr)
        return nullptr;
    const size_t tsize = asize;

    if ((m_footprint += tsize) > m_maxFootprint)
        m_maxFootprint = m_footprint;

    if (m_top == nullptr)
    {
        if (m_leastAddr == nullptr || tbase < m_leastAddr)
            m_leastAddr = tbase;
        m_seg.base = tbase;
        m_seg.size = tsize;
        m_seg.flags = kSegmentMapped;
        m_seg.next = nullptr;
        m_heapMagic = m_magic;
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
            if (tbase < m_leastAddr)
                m_leastAddr = tbase;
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
    {
        const size_t rsize = m_topSize -= nb;
        SChunk* p = m_top;
        SChunk* r = m_top = PlusOffset(p, nb);
        r->head = rsize | kPinuse;
        SetSizeAndPinuseOfInuseChunk(p, nb);
        return ChunkToMem(p);
    }
    return nullptr;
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
                {
                    m_dv = nullptr;
                    m_dvSize = 0;
                }
                else
                    UnlinkLargeChunk(tp);
                if (Unmap(base, size))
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

bool CRecordHeap::SysTrim(size_t pad) noexcept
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
                char* cut = FirstAllocationFrom(end - extra, end);
                if (cut < end && Unmap(cut, size_t(end - cut)))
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
    return released != 0;
}

// ---------------------------------------------------------------------------------------------
// Consistency walk (tests)

bool CRecordHeap::Check(DlHeapStats* out) noexcept
{
    DlHeapStats stats{};
    EnsureInit();
    bool ok = false;
    {
        CHeapSpinLock::CHold hold(m_lock);
        try
        {
            ok = CheckLocked(stats);
        }
        catch (...)
        {
            ok = false;
        }
    }
    if (out != nullptr)
        *out = stats;
    return ok;
}

bool CRecordHeap::CheckLocked(DlHeapStats& stats)
{
    stats.footprint = m_footprint;
    stats.maxFootprint = m_maxFootprint;
    stats.directBlocks = m_directCount;
    stats.directBytes = m_directMapped;
    stats.inUseBytes = m_directMapped;

    if (m_magic == 0 || (m_magic & 7u) != 0 || (m_magic & 8u) == 0)
        return false;
    if (m_top == nullptr)
        return m_smallMap == 0 && m_treeMap == 0 && m_dv == nullptr && m_dvSize == 0 &&
               m_topSize == 0 && m_footprint == m_directMapped;
    if (m_heapMagic != m_magic || m_topSize == 0 || (m_dv == nullptr) != (m_dvSize == 0))
        return false;
    if (m_footprint > m_maxFootprint)
        return false;

    // Segment records: sane, owned, disjoint, each record inside its own segment, sizes adding up.
    std::vector<std::pair<char*, size_t>> ranges;
    const size_t maxSegments = m_footprint / m_granularity + 1;
    size_t segmentBytes = 0;
    for (SSegment* sp = &m_seg; sp != nullptr; sp = sp->next)
    {
        if (ranges.size() >= maxSegments)
            return false;
        const uintptr_t base = reinterpret_cast<uintptr_t>(sp->base);
        if (sp->size == 0 || (base & (m_granularity - 1)) != 0 ||
            (sp->size & (m_granularity - 1)) != 0 || base + sp->size < base ||
            sp->base < m_leastAddr || (sp->flags & kSegmentMapped) == 0 ||
            !OwnsRange(sp->base, sp->size))
            return false;
        if (sp != &m_seg)
        {
            const char* at = reinterpret_cast<const char*>(sp);
            if (at < sp->base || at + sizeof(SSegment) > sp->base + sp->size)
                return false;
        }
        segmentBytes += sp->size;
        ranges.emplace_back(sp->base, sp->size);
    }
    if (segmentBytes + m_directMapped != m_footprint)
        return false;
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i - 1].first + ranges[i - 1].second > ranges[i].first)
            return false;

    // Every chunk of every segment.
    std::vector<SChunk*> freeChunks;
    bool dvSeen = false;
    bool topSeen = false;
    for (SSegment* sp = &m_seg; sp != nullptr; sp = sp->next)
    {
        char* const end = sp->base + sp->size;
        SChunk* q = AlignAsChunk(sp->base);
        SChunk* last = nullptr;
        bool lastFree = false;
        if (!Pinuse(q))
            return false;
        while (reinterpret_cast<char*>(q) >= sp->base &&
               reinterpret_cast<char*>(q) + 2 * kSizeTSize <= end && q != m_top &&
               q->head != kFencepostHead)
        {
            const size_t sz = ChunkSize(q);
            if (sz < kMinChunkSize ||
                size_t(end - reinterpret_cast<char*>(q)) < sz + 2 * kSizeTSize)
                return false;
            SChunk* next = PlusOffset(q, sz);
            if (IsDirect(q))
                return false;
            if (IsInuse(q))
            {
                if (!Pinuse(next))
                    return false;
                if (sp == &m_seg || ChunkToMem(q) != static_cast<void*>(sp) ||
                    sz != kSegmentRecordSize)
                    stats.inUseBytes += sz;
                lastFree = false;
            }
            else
            {
                if (lastFree || Pinuse(next) || next->prevFoot != sz || next == m_top)
                    return false;
                if (q == m_dv)
                {
                    if (sz != m_dvSize || dvSeen)
                        return false;
                    dvSeen = true;
                }
                else
                    freeChunks.push_back(q);
                stats.freeBytes += sz;
                lastFree = true;
            }
            last = q;
            q = next;
        }
        if (q == m_top)
        {
            if (sp != &m_seg || lastFree || topSeen || m_top->head != (m_topSize | kPinuse) ||
                reinterpret_cast<char*>(m_top) + m_topSize + kTopFootSize != end)
                return false;
            stats.freeBytes += m_topSize;
            topSeen = true;
        }
        else
        {
            // A segment without the top ends with its own record and the fence words.
            if (sp == &m_seg || last == nullptr || ChunkSize(last) != kSegmentRecordSize ||
                !IsInuse(last) || ChunkToMem(last) != static_cast<void*>(sp) ||
                q != PlusOffset(last, kSegmentRecordSize))
                return false;
            for (SChunk* f = q; reinterpret_cast<char*>(&f->head) < end;
                 f = PlusOffset(f, kSizeTSize))
                if (f->head != kFencepostHead)
                    return false;
        }
    }
    if (!topSeen || dvSeen != (m_dv != nullptr))
        return false;
    std::sort(freeChunks.begin(), freeChunks.end());
    auto isFreeChunk = [&](SChunk* p)
    { return std::binary_search(freeChunks.begin(), freeChunks.end(), p); };

    // Small bins: marked exactly when nonempty, rings consistent, sizes exact.
    size_t binned = 0;
    for (unsigned i = 0; i < kSmallBinCount; ++i)
    {
        SChunk* bin = SmallBinAt(i);
        const bool marked = (m_smallMap & IdxToBit(i)) != 0;
        if (!marked)
            continue;
        if (i < 2 || bin->fd == bin)
            return false;
        SChunk* prev = bin;
        for (SChunk* p = bin->fd; p != bin; prev = p, p = p->fd)
        {
            if (++binned > freeChunks.size() || !isFreeChunk(p) ||
                ChunkSize(p) != SmallIndexToSize(i) || p->bk != prev)
                return false;
        }
        if (bin->bk != prev)
            return false;
    }

    // Tree bins: every node's size in its bin's range and on its path's bits, rings of equal size.
    struct SFrame
    {
        STreeChunk* node;
        unsigned depth;
        size_t mask;
        size_t bits;
    };
    for (unsigned i = 0; i < kTreeBinCount; ++i)
    {
        STreeChunk* root = m_treeBins[i];
        const bool marked = (m_treeMap & IdxToBit(i)) != 0;
        if (marked != (root != nullptr))
            return false;
        if (root == nullptr)
            continue;
        if (root->parent != TreeBinSentinel(i))
            return false;
        const unsigned shift = LeftShiftForTreeIndex(i);
        std::vector<SFrame> stack{{root, 0, 0, 0}};
        while (!stack.empty())
        {
            const SFrame f = stack.back();
            stack.pop_back();
            STreeChunk* t = f.node;
            if (f.depth > kSizeTBits || !isFreeChunk(t))
                return false;
            const size_t sz = ChunkSize(t);
            if (TreeIndex(sz) != i || sz < MinSizeForTreeIndex(i) || t->index != i ||
                ((sz << shift) & f.mask) != f.bits)
                return false;
            SChunk* prev = t;
            for (SChunk* u = t->fd;; prev = u, u = u->fd)
            {
                if (u->bk != prev || ++binned > freeChunks.size())
                    return false;
                if (u == t)
                    break;
                STreeChunk* m = AsTree(u);
                if (!isFreeChunk(m) || ChunkSize(m) != sz || m->index != i ||
                    m->parent != nullptr || m->child[0] != nullptr || m->child[1] != nullptr)
                    return false;
            }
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
    }
    if (binned != freeChunks.size())
        return false;

    stats.segments = ranges.size();
    return m_releaseChecks != 0;
}

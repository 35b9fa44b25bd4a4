// The record heap's chunk layout, shared by the parts of CRecordHeap and its walk: the sizes and
// flag bits of the configuration, and the arithmetic that reads and writes chunk headers. Only
// constants and inline functions; whoever calls them holds the heap's lock.
#pragma once
#include "CRecordHeap.h"
#include <cstdint>
#include <cstdlib>

// Layout, as seen from one chunk p:
//   p + 0  prevFoot   size of the previous chunk, only while that chunk is free
//   p + 4  head       size | CINUSE (this chunk in use) | PINUSE (previous chunk in use)
//   p + 8  payload    (fd, bk and the tree links while the chunk is free)
// An in-use chunk costs only its head word: the payload runs on over the next chunk's prevFoot.
// A directly mapped chunk has neither in-use bit; its prevFoot holds its offset from the start of
// its mapping, and two fence words follow it.

namespace heapchunk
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

// Marks the first nb bytes of the free chunk p of nb + rsize bytes in use. A remainder too small
// for a chunk of its own goes with them; otherwise it becomes a free chunk and is returned.
inline SChunk* SplitChunk(SChunk* p, size_t nb, size_t rsize)
{
    if (rsize < kMinChunkSize)
    {
        SetInuseAndPinuse(p, nb + rsize);
        return nullptr;
    }
    SetSizeAndPinuseOfInuseChunk(p, nb);
    SChunk* r = PlusOffset(p, nb);
    SetSizeAndPinuseOfFreeChunk(r, rsize);
    return r;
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
[[noreturn]] inline __attribute__((noinline, cold)) void HeapFault()
{
    abort();
}
} // namespace heapchunk

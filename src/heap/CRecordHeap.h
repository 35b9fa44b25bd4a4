// CRecordHeap owns the whole state of the process-wide record heap: the parameters fixed at first
// use, small and tree bins, the designated victim, the top chunk, the segment list and the
// footprint. Any thread calls it (through dlmalloc/dlfree); m_lock is held for each whole call and
// guards everything but the parameters, which m_globalLock guards while they are first set.
#pragma once
#include "CHeapSpinLock.h"
#include <cstddef>
#include <cstdint>

struct DlHeapStats;

class CRecordHeap
{
public:
    // A chunk header. prevFoot belongs to the previous chunk and is valid only while that chunk is
    // free; head is size | flag bits. fd/bk link free chunks into their bin.
    struct SChunk
    {
        size_t prevFoot;
        size_t head;
        SChunk* fd;
        SChunk* bk;
    };

    // A free chunk of a tree bin: a node of the bitwise trie keyed on its size, or (parent null) a
    // member of the ring of same-sized chunks hanging off a node.
    struct STreeChunk : SChunk
    {
        STreeChunk* child[2];
        STreeChunk* parent;
        unsigned index;
    };

    // One range of memory obtained from the system. The record of every segment but the one that
    // holds the top sits at that segment's own tail; the newest record is m_seg.
    struct SSegment
    {
        char* base;
        size_t size;
        SSegment* next;
        unsigned flags;
    };

    static constexpr unsigned kSmallBinCount = 32;
    static constexpr unsigned kTreeBinCount = 32;
    static constexpr unsigned kUnitShift = 16;
    static constexpr unsigned kUnitCount = 1u << (32 - kUnitShift);

    // The object is plain data: a zero-filled static instance is ready to use, before or during the
    // static initialisation of anything else.
    void* Allocate(size_t bytes) noexcept;
    void Free(void* mem) noexcept;
    // Frees count blocks under one hold of the lock (null entries are skipped).
    void FreeMany(void* const* blocks, size_t count) noexcept;
    // Returns every segment to the system and starts over empty; for the
    // library's unload, once nothing uses the heap any more.
    void ReleaseAll() noexcept;
    bool Check(DlHeapStats* out) noexcept;

private:
    void EnsureInit() noexcept
    {
        if (__atomic_load_n(&m_magic, __ATOMIC_ACQUIRE) == 0)
            InitParams();
    }
    void InitParams() noexcept;

    void* AllocateLocked(size_t bytes) noexcept;
    void FreeLocked(void* mem) noexcept;
    void FreeDirect(SChunk* p, size_t psize) noexcept;

    bool OkAddress(const void* a) const noexcept
    {
        return static_cast<const char*>(a) >= m_leastAddr;
    }
    bool Owns(const void* a) const noexcept
    {
        return m_unitOwners[reinterpret_cast<uintptr_t>(a) >> kUnitShift] != 0;
    }
    bool OwnsRange(const char* base, size_t size) const noexcept;
    void AddUnits(const char* base, size_t size) noexcept;
    void RemoveUnits(const char* base, size_t size) noexcept;

    SChunk* SmallBinAt(unsigned i) noexcept { return &m_smallBins[i]; }
    STreeChunk* TreeBinSentinel(unsigned i) noexcept
    {
        return reinterpret_cast<STreeChunk*>(&m_treeBins[i]);
    }

    void InsertSmallChunk(SChunk* p, size_t s) noexcept;
    void UnlinkSmallChunk(SChunk* p, size_t s) noexcept;
    void UnlinkFirstSmallChunk(SChunk* b, SChunk* p, unsigned i) noexcept;
    void InsertLargeChunk(STreeChunk* x, size_t s) noexcept;
    void UnlinkLargeChunk(STreeChunk* x) noexcept;
    void InsertChunk(SChunk* p, size_t s) noexcept;
    void UnlinkChunk(SChunk* p, size_t s) noexcept;
    void ReplaceDv(SChunk* p, size_t s) noexcept;
    void BestFitAlongLeft(STreeChunk* t, size_t nb, STreeChunk*& v, size_t& rsize) noexcept;
    // Takes tree chunk v for a request of nb, rsize bytes to spare; the rest
    // becomes the designated victim or goes back to a bin.
    void* TakeTreeChunk(STreeChunk* v, size_t nb, size_t rsize, bool remainderIsVictim) noexcept;
    void* TreeAllocSmall(size_t nb) noexcept;
    void* TreeAllocLarge(size_t nb) noexcept;

    void* SysAlloc(size_t nb) noexcept;
    void* DirectAlloc(size_t nb) noexcept;
    void InitTop(SChunk* p, size_t psize) noexcept;
    void InitBins() noexcept;
    void AddSegment(char* base, size_t size, unsigned flags) noexcept;
    void* PrependAlloc(char* newBase, char* oldBase, size_t nb) noexcept;
    SSegment* SegmentHolding(const char* addr) noexcept;
    bool HasSegmentLink(const SSegment* ss) noexcept;
    bool SysTrim(size_t pad) noexcept;
    size_t ReleaseUnusedSegments() noexcept;
    char* MapSegment(size_t size) noexcept;
    char* MapDirect(size_t size) noexcept;
    bool Unmap(char* base, size_t size) noexcept;
    char* FirstAllocationFrom(char* at, char* end) noexcept;

    bool CheckLocked(DlHeapStats& stats);

    // Parameters, set once at first use.
    size_t m_magic;
    size_t m_pageSize;
    size_t m_granularity;
    size_t m_mmapThreshold;
    size_t m_trimThreshold;
    unsigned m_defaultFlags;
    CHeapSpinLock m_globalLock;

    // The heap.
    CHeapSpinLock m_lock;
    unsigned m_flags;
    unsigned m_smallMap;
    unsigned m_treeMap;
    size_t m_dvSize;
    size_t m_topSize;
    char* m_leastAddr;
    SChunk* m_dv;
    SChunk* m_top;
    size_t m_trimCheck;
    size_t m_releaseChecks;
    size_t m_heapMagic;
    SChunk m_smallBins[kSmallBinCount];
    STreeChunk* m_treeBins[kTreeBinCount];
    size_t m_footprint;
    size_t m_maxFootprint;
    SSegment m_seg;

    // Directly mapped blocks, and how many of the heap's ranges touch each 64 KiB unit of the
    // address space (a free of a pointer outside them is refused before any header is read).
    size_t m_directCount;
    size_t m_directMapped;
    uint8_t m_unitOwners[kUnitCount];
};

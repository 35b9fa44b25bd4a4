// CRecordHeap owns the whole state of the process-wide record heap: the parameters fixed at first
// use, small and tree bins, the designated victim, the top chunk, the segment list and the
// footprint. Any thread calls it (through dlmalloc/dlfree); m_lock is held for each whole call and
// guards everything but the parameters, which m_globalLock guards while they are first set.
// Its parts: CRecordHeap.cpp (first use, allocate, free), CRecordHeapBins.cpp (the bins, the
// designated victim and the top), CRecordHeapSegments.cpp (the segments: growth, direct mappings,
// trimming, release of unused segments); CSystemRanges makes the system calls; the tests'
// consistency walk (CHeapWalk, a friend) lives with the tests.
#pragma once
#include <atomic>
#include "CHeapSpinLock.h"
#include "CSystemRanges.h"
#include <cstddef>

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

    // The object is plain data: a zero-filled static instance is ready to use, before or during the
    // static initialisation of anything else.

    // At least bytes bytes, 8-byte aligned; null when the request can't be met.
    [[nodiscard]] void* Allocate(size_t bytes) noexcept;
    // Returns a block of Allocate; null is ignored, anything else that is not an allocated block
    // of this heap ends the process.
    void Free(void* mem) noexcept;
    // Frees count blocks under one hold of the lock (null entries are skipped).
    void FreeMany(void* const* blocks, size_t count) noexcept;
    // Allocates count blocks of bytes each under one hold of the lock and stores them in out;
    // returns how many it got (fewer only when memory runs out). Each is freed on its own.
    // With ifFree, none (0) at once when another thread holds the lock: no wait for it.
    [[nodiscard]] size_t AllocateMany(size_t bytes, size_t count, void** out,
                                      bool ifFree = false) noexcept;
    // Returns every segment to the system and starts over empty; for the
    // library's unload, once nothing uses the heap any more.
    void ReleaseAll() noexcept;
    // From now on a lock held by another thread is not waited for: Allocate
    // gives null and the frees keep their blocks. For the process's end, when
    // a thread that held the lock may have ended without letting go.
    void EnterLastThreadMode() noexcept { m_lastThread.store(1u, std::memory_order_release); }

private:
    friend class CHeapWalk;

    // ---- First use, allocation and release (CRecordHeap.cpp)
    // Takes the lock for one call: in last-thread mode only if it can be had.
    [[nodiscard]] bool Lock() noexcept;
    // Sets the parameters on the first call of any thread (under m_globalLock); ends the process
    // if the page size or the allocation granularity is not a power of two.
    void EnsureInit() noexcept
    {
        if (m_magic.load(std::memory_order_acquire) == 0)
            InitParams();
    }
    void InitParams() noexcept;

    // Allocate and Free under the held lock; bytes is below the largest request.
    [[nodiscard]] void* AllocateLocked(size_t bytes) noexcept;
    // Serves nb bytes from the bottom of the top chunk, which must be larger than nb.
    [[nodiscard]] void* CarveFromTop(size_t nb) noexcept;
    void FreeLocked(void* mem) noexcept;
    // Frees count blocks given in address order, each run of neighbours as one chunk.
    void FreeSorted(void* const* mem, size_t count) noexcept;
    // True when mem is the payload of a segment chunk of this heap that is marked in use.
    [[nodiscard]] bool IsHeldChunk(const void* mem) const noexcept;

    // Whether a is at or above the lowest address the heap has obtained.
    [[nodiscard]] bool OkAddress(const void* a) const noexcept
    {
        return static_cast<const char*>(a) >= m_leastAddr;
    }
    // The head of small bin i (a ring through fd/bk), and the fake chunk whose parent slot roots
    // tree bin i.
    [[nodiscard]] SChunk* SmallBinAt(unsigned i) noexcept { return &m_smallBins[i]; }
    [[nodiscard]] STreeChunk* TreeBinSentinel(unsigned i) noexcept
    {
        return reinterpret_cast<STreeChunk*>(&m_treeBins[i]);
    }

    // ---- The bins (CRecordHeapBins.cpp)
    // Link the free chunk p of s bytes into its bin or out of it (small or tree bin by size; the
    // first-chunk form takes the head of small bin i). A link that fails its checks ends the
    // process.
    void InsertSmallChunk(SChunk* p, size_t s) noexcept;
    void UnlinkSmallChunk(SChunk* p, size_t s) noexcept;
    void UnlinkFirstSmallChunk(SChunk* b, SChunk* p, unsigned i) noexcept;
    void InsertLargeChunk(STreeChunk* x, size_t s) noexcept;
    void UnlinkLargeChunk(STreeChunk* x) noexcept;
    void InsertChunk(SChunk* p, size_t s) noexcept;
    void UnlinkChunk(SChunk* p, size_t s) noexcept;
    // The free chunk p of s bytes becomes the designated victim; the old one goes to its bin.
    void ReplaceDv(SChunk* p, size_t s) noexcept;
    // No designated victim any more (its chunk is accounted elsewhere).
    void ClearDv() noexcept
    {
        m_dv = nullptr;
        m_dvSize = 0;
    }
    // The free chunk at p of psize bytes joins the top / the designated victim that follows it.
    void JoinTop(SChunk* p, size_t psize) noexcept;
    void JoinDv(SChunk* p, size_t psize) noexcept;
    // Along the leftmost path from t, the chunk that leaves the least to spare for nb, if it
    // leaves less than rsize: v and rsize are updated.
    void BestFitAlongLeft(STreeChunk* t, size_t nb, STreeChunk*& v, size_t& rsize) noexcept;
    // Takes tree chunk v for a request of nb, rsize bytes to spare; the rest
    // becomes the designated victim or goes back to a bin.
    [[nodiscard]] void* TakeTreeChunk(STreeChunk* v, size_t nb, size_t rsize,
                                      bool remainderIsVictim) noexcept;
    // A block of nb from the tree bins: a small request (the tree map is not empty) always gets
    // one; a large one gets null when nothing fits or the designated victim fits better.
    [[nodiscard]] void* TreeAllocSmall(size_t nb) noexcept;
    [[nodiscard]] void* TreeAllocLarge(size_t nb) noexcept;

    // ---- Segments and the system (CRecordHeapSegments.cpp)
    // Grows the heap, or maps a block of its own, for a request of nb that nothing held can serve.
    // Null when the system has no memory (or the sizes wrap).
    [[nodiscard]] void* SysAlloc(size_t nb) noexcept;
    // A block of nb in a mapping of its own; null when the system has none.
    [[nodiscard]] void* DirectAlloc(size_t nb) noexcept;
    // Returns the mapping of the directly mapped chunk p of psize bytes; ends the process when
    // p's offset, size or fence words are not those of such a chunk.
    void FreeDirect(SChunk* p, size_t psize) noexcept;
    // Maps nb + padding bytes rounded up to the allocation granularity (size receives the
    // mapping's size), top-down with topDown, and counts them in the footprint; null when the
    // sum wraps or the system has no memory.
    [[nodiscard]] char* MapRange(size_t nb, size_t padding, bool topDown, size_t& size) noexcept;
    // The chunk at p (aligned first) of psize bytes becomes the top, with its foot behind it.
    void InitTop(SChunk* p, size_t psize) noexcept;
    // Every small bin an empty ring.
    void InitBins() noexcept;
    // The new range [base, base + size) gets the top; the old top's segment is closed with its
    // record and fence words, the rest of the old top going to a bin.
    void AddSegment(char* base, size_t size, unsigned flags) noexcept;
    // Serves nb from a new range at newBase that lies just below the segment at oldBase and
    // joins the rest to that segment's first chunk.
    [[nodiscard]] void* PrependAlloc(char* newBase, char* oldBase, size_t nb) noexcept;
    // The segment whose range holds addr; null when none does.
    [[nodiscard]] SSegment* SegmentHolding(const char* addr) noexcept;
    // Whether the record of some segment lies inside ss's range (then ss can't shrink).
    [[nodiscard]] bool HasSegmentLink(const SSegment* ss) noexcept;
    // Gives whole allocation units at the end of the top's segment and every wholly free segment
    // back, keeping pad bytes (and the top foot) in the top.
    void SysTrim(size_t pad) noexcept;
    // Returns every segment but the top's that is one free chunk; the bytes returned.
    size_t ReleaseUnusedSegments() noexcept;

    // Parameters, set once at first use; the magic last, published to the
    // threads that find it nonzero without the global lock.
    std::atomic<size_t> m_magic;
    size_t m_pageSize;
    size_t m_granularity;
    size_t m_mmapThreshold;
    size_t m_trimThreshold;
    unsigned m_defaultFlags;
    CHeapSpinLock m_globalLock;

    std::atomic<unsigned> m_lastThread; // EnterLastThreadMode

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

    // Directly mapped blocks, and the ranges held from the system (a free of a pointer outside
    // them is refused before any header is read).
    size_t m_directCount;
    size_t m_directMapped;
    CSystemRanges m_system;
};

// The process's one record heap, behind dlmalloc and dlfree (RecordHeap.cpp).
extern CRecordHeap g_recordHeap;

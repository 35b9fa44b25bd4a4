// CHeapWalk checks the record heap's structures for the tests, one walker each: the segment
// records, the chunks of every segment, the small bins and the tree bins. It runs on the thread
// that calls Check, under the heap's lock, reads the heap and changes nothing.
#pragma once
#include "CRecordHeap.h"
#include "HeapCheck.h"
#include <cstddef>
#include <utility>
#include <vector>

class CHeapWalk
{
public:
    // Walks heap and fills stats; the lists it keeps come from the C runtime's heap and may throw
    // std::bad_alloc.
    CHeapWalk(CRecordHeap& heap, DlHeapStats& stats) : m_heap(heap), m_stats(stats) {}
    CHeapWalk(const CHeapWalk&) = delete;
    CHeapWalk& operator=(const CHeapWalk&) = delete;

    // True when every structure is consistent; false on the first damage found.
    [[nodiscard]] bool Run();
    // Runs the walk over heap under its lock and fills *out (when not null); false on the first
    // damage found, or when the walk's own lists found no memory.
    [[nodiscard]] static bool Check(CRecordHeap& heap, DlHeapStats* out) noexcept;

private:
    using SChunk = CRecordHeap::SChunk;
    using STreeChunk = CRecordHeap::STreeChunk;
    using SSegment = CRecordHeap::SSegment;

    // The figures and the state that needs no walk.
    [[nodiscard]] bool CheckHeader();
    // Segment records: sane, owned, disjoint, each inside its own segment, sizes adding up.
    [[nodiscard]] bool WalkSegments();
    // Every chunk of every segment, the top and the designated victim; collects the free chunks.
    [[nodiscard]] bool WalkChunks();
    [[nodiscard]] bool WalkChunksOf(SSegment* sp, bool& dvSeen, bool& topSeen);
    // Small bins: marked exactly when nonempty, rings consistent, sizes exact.
    [[nodiscard]] bool WalkSmallBins();
    // Tree bins: every node's size in its bin's range and on its path's bits, rings of equal size.
    [[nodiscard]] bool WalkTreeBins();
    [[nodiscard]] bool WalkTree(unsigned i, STreeChunk* root);
    // Whether p is one of the free chunks the chunk walk found (not the victim, not the top).
    [[nodiscard]] bool IsFreeChunk(SChunk* p) const;

    CRecordHeap& m_heap;
    DlHeapStats& m_stats;
    std::vector<std::pair<char*, size_t>> m_ranges; // each segment's base and size
    std::vector<SChunk*> m_freeChunks;              // sorted once the chunk walk is done
    size_t m_binned = 0;                            // chunks met in the bins so far
};

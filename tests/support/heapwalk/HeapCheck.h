// HeapCheck: the record heap's consistency walk for the tests and the benchmarks; it is not
// linked into Tavro.dll. Any thread may call dlheap_check; it holds the heap's own lock while
// it walks.
#pragma once
#include <cstddef>

// Figures of the heap, filled by dlheap_check.
struct DlHeapStats
{
    size_t footprint;    // bytes obtained from the system and not yet returned
    size_t maxFootprint; // highest footprint so far
    size_t inUseBytes;   // chunk bytes of allocated blocks (directly mapped blocks whole)
    size_t freeBytes;    // free chunks, the designated victim and the top, in the segments
    size_t segments;     // segments held
    size_t directBlocks; // blocks mapped by themselves
    size_t directBytes;  // bytes of those mappings
};

// For tests; the DLL does not export it. Walks every segment's chunks, every bin, the top and the
// designated victim under the heap lock and fills *out (when not null). Returns false on the first
// damage found; it never aborts and changes nothing.
[[nodiscard]] bool dlheap_check(DlHeapStats* out);

// The size classes of the thread block caches: which requests a cache serves,
// the block size it keeps for each and how many blocks it fetches at once.
// Plain functions of constants; any thread calls them.
#pragma once
#include <cstddef>
#include <cstdint>

// Up to 508 bytes a class every 8 bytes, then every 64 bytes up to 2044. A
// class's size is 4 short of a multiple of 8, so the heap gives each block
// exactly the chunk it would give a request of that size: a block from a
// cache costs no more than one from the heap itself.
const unsigned kFineBlockClasses = 63;   // 12, 20, ..., 508
const unsigned kCoarseBlockClasses = 24; // 572, 636, ..., 2044
const unsigned kBlockClassCount = kFineBlockClasses + kCoarseBlockClasses;
const unsigned kNoBlockClass = kBlockClassCount;
const size_t kLargestFineBlock = 12 + 8 * (kFineBlockClasses - 1);
const size_t kLargestCachedBlock = kLargestFineBlock + 64 * kCoarseBlockClasses;

// The class of a request, or kNoBlockClass when the caches keep no blocks that large.
inline unsigned BlockClassOf(size_t bytes)
{
    if (bytes <= 12)
        return 0;
    if (bytes <= kLargestFineBlock)
        return unsigned((bytes - 12 + 7) / 8);
    if (bytes <= kLargestCachedBlock)
        return kFineBlockClasses - 1 + unsigned((bytes - kLargestFineBlock + 63) / 64);
    return kNoBlockClass;
}

// The size of the blocks of class c (c < kBlockClassCount).
inline uint32_t BlockClassBytes(unsigned c)
{
    return c < kFineBlockClasses ? uint32_t(12 + 8 * c)
                                 : uint32_t(kLargestFineBlock + 64 * (c - kFineBlockClasses + 1));
}

// How many blocks of class c a cache fetches at once when it has fetched
// before: about 16 KiB, 4 to 64 blocks. The first fetch of a class takes half.
inline unsigned BlockClassBatch(unsigned c)
{
    const uint32_t n = 16384 / BlockClassBytes(c);
    return n > 64 ? 64 : (n < 4 ? 4 : n);
}

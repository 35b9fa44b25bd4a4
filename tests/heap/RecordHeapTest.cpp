// Edge cases of the record heap, its chunk sizes, and how it takes memory from and returns it to
// the system. Every case runs in a process of its own, so each starts on an untouched heap.
#include "HeapCheck.h"
#include "RecordHeap.h"
#include "HeapBlocks.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <iterator>
#include <set>
#include <vector>

using heaptest::Aligned8;
using heaptest::CScanTrigger;
using heaptest::FillPattern;
using heaptest::FindDamage;

namespace
{
DlHeapStats Stats()
{
    DlHeapStats s{};
    EXPECT_TRUE(dlheap_check(&s));
    return s;
}

size_t ChunkFor(size_t n)
{
    const size_t c = (n + 11) & ~size_t(7);
    return c < 16 ? 16 : c;
}

MEMORY_BASIC_INFORMATION Query(const void* p)
{
    MEMORY_BASIC_INFORMATION info{};
    EXPECT_NE(VirtualQuery(p, &info, sizeof(info)), 0u);
    return info;
}
} // namespace

TEST(RecordHeap, FreeOfNullDoesNothing)
{
    dlfree(nullptr);
    void* p = dlmalloc(10);
    dlfree(nullptr);
    dlfree(p);
    EXPECT_TRUE(dlheap_check(nullptr));
}

TEST(RecordHeap, ZeroByteRequestsGiveDistinctBlocks)
{
    std::vector<void*> blocks;
    std::set<void*> seen;
    for (int i = 0; i < 200; ++i)
    {
        void* p = dlmalloc(0);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(Aligned8(p));
        ASSERT_TRUE(seen.insert(p).second) << "block handed out twice";
        blocks.push_back(p);
    }
    // Every block owns at least the smallest chunk.
    std::vector<char*> sorted(seen.size());
    size_t i = 0;
    for (void* p : seen)
        sorted[i++] = static_cast<char*>(p);
    for (size_t k = 1; k < sorted.size(); ++k)
    {
        EXPECT_GE(size_t(sorted[k] - sorted[k - 1]), 16u);
    }
    for (void* p : blocks)
        dlfree(p);
    DlHeapStats s = Stats();
    EXPECT_EQ(s.inUseBytes, 0u);
}

TEST(RecordHeap, RequestTakesPaddedChunkOfAtLeastSixteenBytes)
{
    // A fresh heap serves consecutive requests from its top chunk, one after the other, so the
    // distance between two blocks is the chunk size of the first.
    const size_t sizes[] = {0,   1,   4,   5,   11,  12,  13,   19,   20,    21,
                            100, 243, 244, 245, 252, 253, 1000, 9000, 20000, 7};
    std::vector<char*> blocks;
    for (size_t n : sizes)
    {
        char* p = static_cast<char*>(dlmalloc(n));
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(Aligned8(p));
        FillPattern(p, n);
        blocks.push_back(p);
    }
    for (size_t k = 1; k < blocks.size(); ++k)
        EXPECT_EQ(size_t(blocks[k] - blocks[k - 1]), ChunkFor(sizes[k - 1]))
            << "request " << sizes[k - 1];
    for (size_t k = 0; k < blocks.size(); ++k)
    {
        EXPECT_EQ(FindDamage(blocks[k], sizes[k]), -1) << "request " << sizes[k];
        dlfree(blocks[k]);
    }
    EXPECT_EQ(Stats().inUseBytes, 0u);
}

struct HugeCase
{
    const char* name;
    size_t bytes;
};

class RecordHeapHuge : public ::testing::TestWithParam<HugeCase>
{
};

TEST_P(RecordHeapHuge, RequestFailsWithNullAndHeapStaysUsable)
{
    const size_t bytes = GetParam().bytes;
    EXPECT_EQ(dlmalloc(bytes), nullptr) << "on an untouched heap";
    void* a = dlmalloc(100);
    ASSERT_NE(a, nullptr);
    const DlHeapStats before = Stats();
    EXPECT_EQ(dlmalloc(bytes), nullptr) << "once the heap has a top chunk";
    const DlHeapStats after = Stats();
    EXPECT_EQ(after.footprint, before.footprint);
    void* b = dlmalloc(5000);
    ASSERT_NE(b, nullptr);
    FillPattern(b, 5000);
    EXPECT_EQ(FindDamage(b, 5000), -1);
    dlfree(a);
    dlfree(b);
    EXPECT_EQ(Stats().inUseBytes, 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RecordHeapHuge,
                         ::testing::Values(HugeCase{"Largest", 0xFFFFFFFFu},
                                           HugeCase{"Limit", 0xFFFFFFC0u},
                                           HugeCase{"AboveLimit", 0xFFFFFFC1u},
                                           HugeCase{"PaddingWrapsJustBelowLimit", 0xFFFFFFBFu},
                                           HugeCase{"GranularityRoundingWraps", 0xFFFF8000u},
                                           HugeCase{"NoRoomInAddressSpace", 0xFFFE0000u},
                                           HugeCase{"TwoGigabytes", 0x80000001u}),
                         [](const ::testing::TestParamInfo<HugeCase>& info)
                         { return std::string(info.param.name); });

TEST(RecordHeap, LargeBlockIsMappedByItselfAndReturnedWhenFreed)
{
    void* first = dlmalloc(64);
    ASSERT_NE(first, nullptr);
    const DlHeapStats before = Stats();

    const size_t n = 300000;
    char* p = static_cast<char*>(dlmalloc(n));
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(Aligned8(p));
    const MEMORY_BASIC_INFORMATION start = Query(p);
    const MEMORY_BASIC_INFORMATION last = Query(p + n - 1);
    EXPECT_EQ(start.State, DWORD(MEM_COMMIT));
    EXPECT_EQ(start.AllocationBase, p - 8) << "the block's chunk opens its own mapping";
    EXPECT_EQ(last.AllocationBase, p - 8);
    FillPattern(p, n);

    const DlHeapStats mapped = Stats();
    EXPECT_EQ(mapped.directBlocks, before.directBlocks + 1);
    // (300000 + 11) rounded down to 8, plus 31, rounded up to 64 KiB.
    EXPECT_EQ(mapped.footprint - before.footprint, 0x50000u);
    EXPECT_EQ(mapped.segments, before.segments);

    EXPECT_EQ(FindDamage(p, n), -1);
    dlfree(p);
    EXPECT_EQ(Query(p).State, DWORD(MEM_FREE));
    const DlHeapStats after = Stats();
    EXPECT_EQ(after.directBlocks, before.directBlocks);
    EXPECT_EQ(after.footprint, before.footprint);
    dlfree(first);
}

TEST(RecordHeap, LargeFirstRequestGrowsTheHeapInsteadOfMapping)
{
    // Before the heap has a top chunk even a large request comes from a segment.
    void* p = dlmalloc(300000);
    ASSERT_NE(p, nullptr);
    DlHeapStats s = Stats();
    EXPECT_EQ(s.directBlocks, 0u);
    EXPECT_EQ(s.segments, 1u);
    void* q = dlmalloc(300000);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(Stats().directBlocks, 1u);
    dlfree(q);
    dlfree(p);
    EXPECT_EQ(Stats().inUseBytes, 0u);
}

TEST(RecordHeap, FreedTopAboveTrimThresholdGoesBackToTheSystem)
{
    std::vector<void*> blocks;
    for (int i = 0; i < 800; ++i)
    {
        void* p = dlmalloc(9000);
        ASSERT_NE(p, nullptr);
        blocks.push_back(p);
    }
    const DlHeapStats full = Stats();
    ASSERT_GT(full.footprint, 7000000u);
    for (void* p : blocks)
        dlfree(p);
    const DlHeapStats after = Stats();
    EXPECT_EQ(after.inUseBytes, 0u);
    EXPECT_LT(after.footprint, full.footprint / 2);
    EXPECT_LE(after.footprint, 0x200000u + 0x20000u) << "no more than the trim threshold is kept";
}

TEST(RecordHeap, WhollyFreeSegmentsAreReleasedByThePeriodicScan)
{
    // Blocks taken first, whose frees later make the scan due.
    CScanTrigger churn;

    // A range of someone else's after each round keeps the heap's next range from joining the
    // previous one, so every round leaves a segment of its own.
    std::vector<void*> blockers;
    std::vector<char*> blocks;
    for (int round = 0; round < 24; ++round)
    {
        for (int i = 0; i < 12; ++i)
        {
            char* p = static_cast<char*>(dlmalloc(9000));
            ASSERT_NE(p, nullptr);
            FillPattern(p, 9000);
            blocks.push_back(p);
        }
        blockers.push_back(
            VirtualAlloc(nullptr, 0x10000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        ASSERT_NE(blockers.back(), nullptr);
    }
    const DlHeapStats full = Stats();
    ASSERT_GE(full.segments, 12u);

    for (char* p : blocks)
    {
        ASSERT_EQ(FindDamage(p, 9000), -1);
        dlfree(p);
    }
    EXPECT_TRUE(dlheap_check(nullptr));
    churn.FreeHalf();
    const DlHeapStats scanned = Stats();
    EXPECT_LE(scanned.segments, 3u);
    EXPECT_LE(scanned.footprint + 20 * 0x10000u, full.footprint);
    size_t released = 0;
    for (char* p : blocks)
        released += Query(p).State == MEM_FREE;
    EXPECT_GE(released, blocks.size() * 3 / 4);

    churn.FreeRest();
    EXPECT_EQ(Stats().inUseBytes, 0u);
    for (void* b : blockers)
        VirtualFree(b, 0, MEM_RELEASE);
}

TEST(RecordHeap, DirectMappingStartsAtPaddedSizeOf256KiB)
{
    void* first = dlmalloc(64);
    ASSERT_NE(first, nullptr);
    // 262132 pads to 262136, below the threshold; 262133 pads to 262144.
    void* below = dlmalloc(262132);
    ASSERT_NE(below, nullptr);
    EXPECT_EQ(Stats().directBlocks, 0u);
    void* at = dlmalloc(262133);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(Stats().directBlocks, 1u);
    FillPattern(below, 262132);
    FillPattern(at, 262133);
    EXPECT_EQ(FindDamage(below, 262132), -1);
    EXPECT_EQ(FindDamage(at, 262133), -1);
    dlfree(at);
    dlfree(below);
    dlfree(first);
    EXPECT_EQ(Stats().inUseBytes, 0u);
}

class RecordHeapPrepend : public ::testing::TestWithParam<bool>
{
};

TEST_P(RecordHeapPrepend, RangeJustBelowASegmentJoinsIt)
{
    // Lay out a hole of one allocation unit right below the heap's first segment, so that the
    // heap's next range lands there; where the system places ranges differently there is
    // nothing to test.
    const bool firstBlockFreed = GetParam();
    char* hole = static_cast<char*>(
        VirtualAlloc(nullptr, 0x10000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(hole, nullptr);
    char* first = static_cast<char*>(dlmalloc(16));
    ASSERT_NE(first, nullptr);
    VirtualFree(hole, 0, MEM_RELEASE);
    if (first != hole + 0x10000 + 8)
        GTEST_SKIP() << "the heap's first range does not follow the probe range " << (void*)hole
                     << " " << (void*)first;
    if (firstBlockFreed)
        dlfree(first);

    std::vector<char*> blocks;
    while (blocks.size() < 40)
    {
        char* p = static_cast<char*>(dlmalloc(9000));
        ASSERT_NE(p, nullptr);
        FillPattern(p, 9000);
        blocks.push_back(p);
    }
    const DlHeapStats s = Stats();
    bool below = false;
    for (char* p : blocks)
        below = below || (p >= hole && p < hole + 0x10000);
    if (!below)
        GTEST_SKIP() << "the heap did not grow into the hole";
    EXPECT_EQ(s.segments, 1u) << "the range below joined the segment";

    for (char* p : blocks)
    {
        ASSERT_EQ(FindDamage(p, 9000), -1);
        dlfree(p);
    }
    if (!firstBlockFreed)
        dlfree(first);
    EXPECT_EQ(Stats().inUseBytes, 0u);
}

INSTANTIATE_TEST_SUITE_P(FirstChunk, RecordHeapPrepend, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return std::string(info.param ? "Free" : "InUse"); });

struct BatchCase
{
    const char* name;
    size_t bytes;
    size_t count;
};

class RecordHeapBatch : public ::testing::TestWithParam<BatchCase>
{
};

// A batch is count ordinary blocks: distinct, aligned, each of the chunk a
// single request would take, whatever order they come back in.
TEST_P(RecordHeapBatch, GivesBlocksThatAreFreedOneByOneOrInGroups)
{
    const BatchCase c = GetParam();
    std::vector<void*> blocks(c.count);
    ASSERT_EQ(c.count, dlmalloc_many(c.bytes, c.count, blocks.data()));
    std::set<char*> seen;
    for (void* p : blocks)
    {
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(Aligned8(p));
        ASSERT_TRUE(seen.insert(static_cast<char*>(p)).second) << "block handed out twice";
        FillPattern(p, c.bytes);
    }
    for (auto it = seen.begin(); std::next(it) != seen.end(); ++it)
        EXPECT_GE(size_t(*std::next(it) - *it), ChunkFor(c.bytes));
    DlHeapStats held = Stats();
    EXPECT_GE(held.inUseBytes, c.count * ChunkFor(c.bytes));
    for (void* p : blocks)
        ASSERT_EQ(FindDamage(p, c.bytes), -1);
    // Every other block alone, the rest (shuffled by a fixed step) in one group.
    std::vector<void*> group;
    for (size_t i = 0; i < c.count; ++i)
    {
        void* p = blocks[(i * 7) % c.count];
        if (i % 2)
            dlfree(p);
        else
            group.push_back(p);
    }
    dlfree_many(group.data(), group.size());
    EXPECT_EQ(Stats().inUseBytes, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordHeapBatch,
    ::testing::Values(BatchCase{"OneSmall", 100, 1}, BatchCase{"SmallestChunks", 0, 64},
                      BatchCase{"Records", 132, 64}, BatchCase{"OddCount", 508, 33},
                      // Together past the direct-mapping threshold: taken one by one.
                      BatchCase{"TooLargeForOneChunk", 9000, 40}),
    [](const ::testing::TestParamInfo<BatchCase>& info) { return std::string(info.param.name); });

// Proves: a batch freed whole in one group (its pieces joined while still in
// use) leaves one free chunk where the batch was, as if it had never been cut.
TEST(RecordHeap, GroupFreeOfAWholeBatchLeavesOneFreeChunkWhereItWas)
{
    void* before = dlmalloc(132);
    void* blocks[64];
    ASSERT_EQ(64u, dlmalloc_many(132, 64, blocks));
    void* after = dlmalloc(132);
    dlfree_many(blocks, 64);
    // One free chunk where the batch was: a request for all of it fits there.
    void* whole = dlmalloc(64 * ChunkFor(132) - 4);
    EXPECT_EQ(whole, blocks[0]);
    dlfree(whole);
    dlfree(before);
    dlfree(after);
    EXPECT_EQ(Stats().inUseBytes, 0u);
}

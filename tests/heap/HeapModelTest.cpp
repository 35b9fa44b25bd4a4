// A long random run of allocations and frees against a model of the live blocks: every block
// carries a pattern of its own and must still carry it when freed, every block is 8-aligned, and
// the heap's own consistency walk passes at intervals.
#include "HeapCheck.h"
#include "RecordHeap.h"
#include "HeapBlocks.h"
#include <gtest/gtest.h>
#include <random>
#include <vector>

using heaptest::Aligned8;
using heaptest::Block;
using heaptest::FillPattern;
using heaptest::FindDamage;

namespace
{
// Mostly record-sized blocks, some tiny ones, and a tail up to 600 000 bytes that reaches the
// tree bins' top end and the direct mappings.
size_t DrawSize(std::mt19937& rng)
{
    const unsigned r = rng() % 1000;
    if (r < 800)
        return 64 + rng() % (9000 - 64 + 1);
    if (r < 900)
        return rng() % 64;
    if (r < 960)
        return 9001 + rng() % (65536 - 9001);
    if (r < 992)
        return 65536 + rng() % (262144 - 65536);
    return 262144 + rng() % (600000 - 262144 + 1);
}
} // namespace

TEST(HeapModel, RandomAllocationsAndFreesKeepEveryBlockIntact)
{
    const unsigned seed = 20240611u;
    std::mt19937 rng(seed);
    std::vector<Block> live;
    size_t liveBytes = 0;
    const int kSteps = 240000;
    size_t target = 2500;

    for (int step = 0; step < kSteps; ++step)
    {
        // Phases that grow the heap and then drain it, so growth, coalescing and the return of
        // memory all happen many times.
        if (step % 30000 == 0)
            target = target == 2500 ? 40 : 2500;
        const unsigned pAlloc = live.size() < target ? 70 : 30;
        if (live.empty() || rng() % 100 < pAlloc)
        {
            const size_t n = DrawSize(rng);
            char* p = static_cast<char*>(dlmalloc(n));
            ASSERT_NE(p, nullptr) << "step " << step << " size " << n;
            ASSERT_TRUE(Aligned8(p)) << "step " << step;
            FillPattern(p, n);
            live.push_back({p, n});
            liveBytes += n;
        }
        else
        {
            const size_t i = rng() % live.size();
            const Block b = live[i];
            ASSERT_EQ(FindDamage(b.p, b.n), -1) << "step " << step << " size " << b.n;
            dlfree(b.p);
            live[i] = live.back();
            live.pop_back();
            liveBytes -= b.n;
        }

        if (step % 4000 == 0)
        {
            DlHeapStats s{};
            ASSERT_TRUE(dlheap_check(&s)) << "step " << step << " seed " << seed;
            ASSERT_GE(s.inUseBytes, liveBytes);
            ASSERT_GE(s.footprint, s.inUseBytes);
        }
        if (step % 40000 == 0)
        {
            for (const Block& b : live)
            {
                ASSERT_EQ(FindDamage(b.p, b.n), -1) << "step " << step;
            }
        }
    }

    for (const Block& b : live)
    {
        ASSERT_EQ(FindDamage(b.p, b.n), -1);
        dlfree(b.p);
    }
    DlHeapStats s{};
    ASSERT_TRUE(dlheap_check(&s));
    EXPECT_EQ(s.inUseBytes, 0u);
    EXPECT_EQ(s.directBlocks, 0u);
}

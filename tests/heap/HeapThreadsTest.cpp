// Threads that allocate blocks and hand them to the next thread, which checks and frees them,
// while another thread runs the consistency walk; afterwards everything is freed and the heap
// must have given most of its memory back.
#include "HeapCheck.h"
#include "RecordHeap.h"
#include "HeapBlocks.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <atomic>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using heaptest::Aligned8;
using heaptest::Block;
using heaptest::CScanTrigger;
using heaptest::FillPattern;
using heaptest::FindDamage;

namespace
{
struct Inbox
{
    std::mutex lock;
    std::vector<Block> blocks;
};

constexpr int kThreads = 6;
constexpr int kBlocksPerThread = 40000;
constexpr size_t kHeldPerThread = 1500;

size_t DrawSize(std::mt19937& rng)
{
    const unsigned r = rng() % 1000;
    if (r < 3)
        return 300000; // mapped by itself
    if (r < 50)
        return rng() % 64;
    return 64 + rng() % (9000 - 64 + 1);
}

bool FreeChecked(const Block& b)
{
    const bool intact = FindDamage(b.p, b.n) < 0;
    dlfree(b.p);
    return intact;
}
} // namespace

TEST(HeapThreads, BlocksFreedByOtherThreadsLeaveHeapConsistentAndMemoryReturns)
{
    // Blocks whose frees, once everything else is gone, make the scan for wholly free segments
    // due (it runs every 4095 frees into the tree bins).
    CScanTrigger churn;

    Inbox inbox[kThreads];
    std::deque<Block> held[kThreads];
    std::atomic<int> failures{0};
    std::atomic<int> walks{0};
    std::atomic<bool> stop{false};

    std::thread walker(
        [&]
        {
            while (!stop.load())
            {
                if (!dlheap_check(nullptr))
                    ++failures;
                ++walks;
                Sleep(2);
            }
        });

    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back(
            [&, t]
            {
                std::mt19937 rng(1000u + unsigned(t));
                Inbox& out = inbox[(t + 1) % kThreads];
                std::vector<Block> taken;
                for (int i = 0; i < kBlocksPerThread; ++i)
                {
                    const size_t n = DrawSize(rng);
                    char* p = static_cast<char*>(dlmalloc(n));
                    if (p == nullptr || !Aligned8(p))
                    {
                        ++failures;
                        continue;
                    }
                    FillPattern(p, n);
                    {
                        std::lock_guard<std::mutex> hold(out.lock);
                        out.blocks.push_back({p, n});
                    }
                    {
                        std::lock_guard<std::mutex> hold(inbox[t].lock);
                        taken.swap(inbox[t].blocks);
                    }
                    held[t].insert(held[t].end(), taken.begin(), taken.end());
                    taken.clear();
                    while (held[t].size() > kHeldPerThread)
                    {
                        if (!FreeChecked(held[t].front()))
                            ++failures;
                        held[t].pop_front();
                    }
                }
            });
    for (std::thread& w : workers)
        w.join();
    stop = true;
    walker.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(walks.load(), 0);

    DlHeapStats loaded{};
    ASSERT_TRUE(dlheap_check(&loaded));
    EXPECT_GT(loaded.inUseBytes, size_t(kThreads) * kHeldPerThread * 64);

    // Everything left is freed by the thread before its owner in the ring, all at once.
    workers.clear();
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back(
            [&, t]
            {
                const int owner = (t + 1) % kThreads;
                for (const Block& b : held[owner])
                    if (!FreeChecked(b))
                        ++failures;
                for (const Block& b : inbox[owner].blocks)
                    if (!FreeChecked(b))
                        ++failures;
            });
    for (std::thread& w : workers)
        w.join();
    EXPECT_EQ(failures.load(), 0);

    churn.FreeHalf();
    DlHeapStats scanned{};
    ASSERT_TRUE(dlheap_check(&scanned));
    EXPECT_EQ(scanned.directBlocks, 0u);
    EXPECT_GT(scanned.maxFootprint, size_t(20) << 20);
    EXPECT_LT(scanned.footprint, scanned.maxFootprint / 4) << "freed memory stays with the heap";

    churn.FreeRest();
    DlHeapStats empty{};
    ASSERT_TRUE(dlheap_check(&empty));
    EXPECT_EQ(empty.inUseBytes, 0u);
}

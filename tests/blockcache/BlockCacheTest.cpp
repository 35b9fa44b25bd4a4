// The thread block caches in front of the record heap: blocks circulate between
// a thread and the threads that give them back without growing the heap, the
// caches go back to the heap when they are trimmed (also while their threads
// allocate, end, and have blocks given back at the same time), an ended
// thread's cache serves the next thread, a thread that ran dry takes the
// reserve the worker brought, and what the caches hold stays within their limits. Every case runs
// in a process of its own.
#include "CBlockCache.h"
#include "HeapBlocks.h"
#include "HeapCheck.h"
#include "RecordHeap.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

using heaptest::FillPattern;
using heaptest::FindDamage;

namespace
{
size_t InUse()
{
    DlHeapStats s{};
    EXPECT_TRUE(dlheap_check(&s));
    return s.inUseBytes;
}

struct Held
{
    void* block;
    size_t bytes;
    CThreadBlockCache* owner;
};

Held Take(size_t bytes)
{
    Held h{nullptr, bytes, nullptr};
    h.block = CBlockCache::Allocate(bytes, &h.owner);
    EXPECT_NE(h.block, nullptr);
    FillPattern(h.block, bytes);
    return h;
}

// Gives blocks back the way the worker does: in chains of up to 64 per owner;
// blocks from the heap itself go to the heap. False when one was damaged.
bool GiveBack(const std::vector<Held>& blocks)
{
    bool intact = true;
    std::map<CThreadBlockCache*, CThreadBlockCache::SChain> chains;
    for (const Held& h : blocks)
    {
        intact &= FindDamage(h.block, h.bytes) < 0;
        if (!h.owner)
        {
            dlfree(h.block);
            continue;
        }
        CThreadBlockCache::SChain& chain = chains[h.owner];
        chain.Add(h.block, BlockClassOf(h.bytes));
        if (chain.count == 64)
            h.owner->Give(chain);
    }
    for (auto& c : chains)
        c.first->Give(c.second);
    return intact;
}

size_t DrawSize(std::mt19937& rng)
{
    return rng() % 16 ? 60 + rng() % 140 : rng() % 2600;
}
} // namespace

// Proves: once a thread's cache has its first batch, blocks that go back to it
// and are taken again come from that batch: the heap does not grow, and
// trimming returns its in-use bytes to where they were.
TEST(BlockCache, BlocksGivenBackAreTakenAgainWithoutTheHeap)
{
    const size_t base = InUse();
    std::vector<Held> first = {Take(132)};
    ASSERT_NE(first[0].owner, nullptr);
    const size_t withBatch = InUse();
    EXPECT_GT(withBatch, base);
    std::set<void*> seen;
    for (int round = 0; round < 2000; ++round)
    {
        std::vector<Held> blocks;
        for (int i = 0; i < 20; ++i)
        {
            blocks.push_back(Take(125 + size_t(i) % 8)); // the class of 132 bytes
            seen.insert(blocks.back().block);
            ASSERT_EQ(blocks.back().owner, first[0].owner);
        }
        ASSERT_TRUE(GiveBack(blocks));
    }
    EXPECT_EQ(InUse(), withBatch);
    EXPECT_LT(seen.size(), 64u) << "blocks should circulate, not come anew";
    ASSERT_TRUE(GiveBack(first));
    CBlockCache::Trim(true);
    EXPECT_EQ(InUse(), base);
    EXPECT_EQ(CBlockCache::HeldBytes(), 0u);
}

// Proves: a thread finds its own cache again at every call (a block it puts
// back is the next one it takes) and keeps its last-error value, whether the
// caches' slot is one of the first 64, which the thread's environment block
// holds itself, or a later one (a host that took the first 64 before us).
class BlockCacheSlot : public ::testing::TestWithParam<int>
{
};

TEST_P(BlockCacheSlot, AThreadFindsItsOwnCacheAtEveryCall)
{
    std::vector<DWORD> taken;
    for (int i = 0; i < GetParam(); ++i)
    {
        const DWORD slot = TlsAlloc();
        ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
        taken.push_back(slot);
    }
    std::thread(
        []
        {
            Held first = Take(100);
            ASSERT_NE(first.owner, nullptr);
            for (int i = 0; i < 200; ++i)
            {
                SetLastError(ERROR_FILE_NOT_FOUND);
                ASSERT_TRUE(CBlockCache::PutBack(first.block, BlockClassOf(100), first.owner));
                CThreadBlockCache* owner = nullptr;
                void* again = CBlockCache::Allocate(100, &owner);
                ASSERT_EQ(again, first.block);
                ASSERT_EQ(owner, first.owner);
                ASSERT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
            }
            ASSERT_TRUE(CBlockCache::PutBack(first.block, BlockClassOf(100), first.owner));
        })
        .join();
    CBlockCache::ReleaseAll();
    for (DWORD slot : taken)
        TlsFree(slot);
}

INSTANTIATE_TEST_SUITE_P(FirstSlotsOrLater, BlockCacheSlot, ::testing::Values(0, 70));

// Proves: chains given back whole, of one class (which the owner takes onto
// its list in one step) or of several, give every block back exactly once:
// no block is handed out twice while held, none is damaged, the heap stops
// growing once each class has its batch, and a trim gives everything back.
class BlockCacheChains : public ::testing::TestWithParam<std::vector<size_t>>
{
};

TEST_P(BlockCacheChains, EveryBlockGivenBackComesOutOnceAgain)
{
    const size_t base = InUse();
    const std::vector<size_t> sizes = GetParam();
    size_t settled = 0;
    for (int round = 0; round < 400; ++round)
    {
        std::vector<Held> blocks;
        std::set<void*> held;
        for (int i = 0; i < 60; ++i) // one chain per round: GiveBack hands 64 at a time
        {
            blocks.push_back(Take(sizes[size_t(i) % sizes.size()]));
            ASSERT_TRUE(held.insert(blocks.back().block).second) << "a block held twice";
        }
        ASSERT_TRUE(GiveBack(blocks));
        if (round == 50)
            settled = InUse();
    }
    EXPECT_EQ(InUse(), settled) << "blocks given back should be taken again";
    CBlockCache::Trim(true);
    EXPECT_EQ(InUse(), base);
    EXPECT_EQ(CBlockCache::HeldBytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(OneClassOrSeveral, BlockCacheChains,
                         ::testing::Values(std::vector<size_t>{100},
                                           std::vector<size_t>{100, 300, 1000, 20}));

// Proves: a thread whose list ran dry asks for a reserve; the worker's top-up
// (on another thread) fetches it from the heap, and the thread then takes its
// list and the whole reserve without one heap call of its own (the heap does
// not grow past the top-up); running low on the reserve asks again, and the
// next top-up brings more. Everything goes back with a trim.
TEST(BlockCache, AThreadThatRanDryTakesTheReserveTheWorkerBroughtWithoutTheHeap)
{
    const size_t base = InUse();
    const size_t bytes = 132;
    const unsigned c = BlockClassOf(bytes);
    std::vector<Held> taken = {Take(bytes)};
    CThreadBlockCache* owner = taken[0].owner;
    ASSERT_NE(owner, nullptr);
    // The first batch, then one from the heap: from now on the class has reserves.
    while (taken.size() <= (BlockClassBatch(c) + 1) / 2)
        taken.push_back(Take(bytes));
    auto topUp = []
    {
        uint32_t given = 0;
        std::thread([&] { given = CBlockCache::TopUpReserves(); }).join();
        return given;
    };
    EXPECT_EQ(topUp(), BlockClassBatch(c));
    EXPECT_EQ(topUp(), 0u) << "a request is answered once";
    const size_t withReserve = InUse();
    // What the list holds and then the reserve: 2 batches less the one taken.
    for (unsigned i = 0; i + 1 < 2 * BlockClassBatch(c); ++i)
    {
        taken.push_back(Take(bytes));
        ASSERT_EQ(taken.back().owner, owner);
    }
    EXPECT_EQ(InUse(), withReserve) << "the thread went to the heap itself";
    EXPECT_EQ(topUp(), BlockClassBatch(c)) << "running low on the reserve asks again";
    EXPECT_GT(InUse(), withReserve);
    ASSERT_TRUE(GiveBack(taken));
    CBlockCache::Trim(true);
    EXPECT_EQ(CBlockCache::HeldBytes(), 0u);
    EXPECT_EQ(InUse(), base);
}

// Proves: a block its thread did not use goes back onto that thread's own
// list (taken again next, the shared count untouched); another thread is
// refused (and gets no cache made for it), and so is a block past what the
// cache counts as held, so that the caches never hold more than the shared
// count says.
TEST(BlockCache, OnlyItsOwnThreadPutsBackBlocksThatStillCountAsHeld)
{
    const size_t base = InUse();
    Held first = Take(132);
    ASSERT_NE(first.owner, nullptr);
    const size_t held = CBlockCache::HeldBytes();
    bool otherPut = true;
    const size_t caches = CBlockCache::CacheCount();
    std::thread(
        [&]
        { otherPut = CBlockCache::PutBack(first.block, BlockClassOf(first.bytes), first.owner); })
        .join();
    EXPECT_FALSE(otherPut);
    EXPECT_EQ(CBlockCache::CacheCount(), caches);
    ASSERT_TRUE(CBlockCache::PutBack(first.block, BlockClassOf(first.bytes), first.owner));
    EXPECT_EQ(CBlockCache::HeldBytes(), held);
    Held again = Take(132);
    EXPECT_EQ(again.block, first.block);

    // Taking on until a refill publishes what the cache holds: from then on
    // only the block taken with the refill counts as out of it, so that one
    // goes back and the one taken before is refused.
    std::vector<Held> more;
    while (CBlockCache::HeldBytes() == held && more.size() < 1000)
        more.push_back(Take(132));
    ASSERT_NE(CBlockCache::HeldBytes(), held) << "no refill came";
    EXPECT_TRUE(CBlockCache::PutBack(more.back().block, BlockClassOf(more.back().bytes),
                                     more.back().owner));
    more.pop_back();
    EXPECT_FALSE(CBlockCache::PutBack(again.block, BlockClassOf(again.bytes), again.owner));
    more.push_back(again);
    ASSERT_TRUE(GiveBack(more));
    CBlockCache::Trim(true);
    EXPECT_EQ(CBlockCache::HeldBytes(), 0u);
    EXPECT_EQ(InUse(), base);
}

class BlockCacheSize : public ::testing::TestWithParam<size_t>
{
};

// Proves: a request of each size at the edges of the classes gets a block that
// holds all its bytes; the largest cached size and anything above it are told
// apart correctly.
TEST_P(BlockCacheSize, GivesABlockThatHoldsTheRequest)
{
    const size_t base = InUse();
    const size_t bytes = GetParam();
    std::vector<Held> blocks;
    for (int i = 0; i < 3; ++i)
        blocks.push_back(Take(bytes));
    EXPECT_EQ(blocks[0].owner != nullptr, bytes <= kLargestCachedBlock);
    if (blocks[0].owner)
    {
        EXPECT_GE(BlockClassBytes(BlockClassOf(bytes)), bytes);
    }
    EXPECT_TRUE(dlheap_check(nullptr));
    ASSERT_TRUE(GiveBack(blocks));
    CBlockCache::Trim(true);
    EXPECT_EQ(InUse(), base);
}

INSTANTIATE_TEST_SUITE_P(Edges, BlockCacheSize,
                         ::testing::Values(0, 1, 12, 13, 20, 21, 132, 508, 509, 572, 573, 2043,
                                           2044, 2045, 9000));

// Proves: a thread that ended leaves its cache's blocks to the next Trim of
// ended threads' caches; blocks given to it afterwards go to the heap at once;
// its cache then serves the next new thread instead of a new one being made.
TEST(BlockCache, AnEndedThreadsCacheIsTrimmedAndPassesToTheNextThread)
{
    const size_t base = InUse();
    std::vector<Held> kept;
    CThreadBlockCache* ended = nullptr;
    std::thread(
        [&]
        {
            std::vector<Held> given;
            for (int i = 0; i < 300; ++i)
                (i % 2 ? kept : given).push_back(Take(140));
            ended = given[0].owner;
            EXPECT_TRUE(GiveBack(given));
        })
        .join();
    ASSERT_NE(ended, nullptr);
    const size_t caches = CBlockCache::CacheCount();
    const size_t held = CBlockCache::HeldBytes();
    ASSERT_TRUE(GiveBack(kept)); // to a cache without a thread: straight to the heap
    EXPECT_LE(CBlockCache::HeldBytes(), held);
    CBlockCache::Trim(false);
    EXPECT_EQ(InUse(), base);
    EXPECT_EQ(CBlockCache::HeldBytes(), 0u);

    CThreadBlockCache* next = nullptr;
    std::thread(
        [&]
        {
            std::vector<Held> one = {Take(140)};
            next = one[0].owner;
            EXPECT_TRUE(GiveBack(one));
        })
        .join();
    EXPECT_EQ(next, ended);
    EXPECT_EQ(CBlockCache::CacheCount(), caches);
    CBlockCache::Trim(false);
    EXPECT_EQ(InUse(), base);
}

// Proves: trimming every cache while their threads keep allocating and giving
// back damages no block and no heap structure (a trim waits for an owner inside
// its cache; an owner finding its cache being trimmed goes to the heap), and
// the threads go on being served by their caches afterwards.
TEST(BlockCache, TrimmingEveryCacheWhileItsThreadsAllocate)
{
    const size_t base = InUse();
    std::atomic<bool> stop(false);
    std::atomic<int> damaged(0), cached(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                std::mt19937 rng{unsigned(t)};
                while (!stop.load())
                {
                    std::vector<Held> blocks;
                    for (int i = 0; i < 50; ++i)
                        blocks.push_back(Take(DrawSize(rng)));
                    cached += blocks[0].owner != nullptr;
                    damaged += !GiveBack(blocks);
                }
            });
    const DWORD start = GetTickCount();
    int trims = 0;
    while (GetTickCount() - start < 1500)
    {
        CBlockCache::Trim(true);
        ++trims;
        if (trims % 16 == 0)
        {
            ASSERT_TRUE(dlheap_check(nullptr));
        }
        Sleep(trims % 3);
    }
    stop = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(damaged.load(), 0);
    EXPECT_GT(cached.load(), 0);
    CBlockCache::Trim(true);
    EXPECT_EQ(InUse(), base);
    printf("[ figures  ] %d trims\n", trims);
}

// Proves: with short-lived threads allocating, a worker giving their blocks
// back (often after the thread has ended) and another thread trimming the
// caches of ended threads all at once, no block is damaged, the caches pass
// from ended threads to new ones instead of growing in number, and once all
// is done a trim brings the heap back to its in-use bytes.
TEST(BlockCache, WorkerGivesBackWhileThreadsEndAndCachesAreTrimmed)
{
    const size_t base = InUse();
    std::mutex lock;
    std::vector<Held> inbox;
    std::atomic<bool> producing(true);
    std::atomic<int> damaged(0);
    std::thread worker(
        [&]
        {
            for (;;)
            {
                std::vector<Held> batch;
                {
                    std::lock_guard<std::mutex> hold(lock);
                    batch.swap(inbox);
                }
                if (batch.empty() && !producing.load())
                    break;
                damaged += !GiveBack(batch);
                if (batch.empty())
                    Sleep(0);
            }
        });
    std::thread trimmer(
        [&]
        {
            while (producing.load())
            {
                CBlockCache::Trim(false);
                Sleep(1);
            }
        });
    const size_t kAlive = 8;
    std::vector<std::thread> alive;
    for (int n = 0; n < 240; ++n)
    {
        if (alive.size() == kAlive)
        {
            alive.front().join();
            alive.erase(alive.begin());
        }
        alive.emplace_back(
            [&, n]
            {
                std::mt19937 rng{unsigned(n)};
                for (int round = 0; round < 4; ++round)
                {
                    std::vector<Held> blocks;
                    for (int i = 0; i < 100; ++i)
                        blocks.push_back(Take(DrawSize(rng)));
                    std::lock_guard<std::mutex> hold(lock);
                    inbox.insert(inbox.end(), blocks.begin(), blocks.end());
                }
            });
    }
    for (std::thread& t : alive)
        t.join();
    producing = false;
    worker.join();
    trimmer.join();
    EXPECT_EQ(damaged.load(), 0);
    EXPECT_LE(CBlockCache::CacheCount(), kAlive);
    CBlockCache::Trim(true);
    EXPECT_EQ(InUse(), base);
}

// Proves: what the caches hold stays within the limit for all of them, and a
// single cache within its own, however many blocks come back at once.
TEST(BlockCache, HeldBytesStayWithinTheirLimits)
{
    const size_t base = InUse();
    std::vector<Held> lone;
    std::thread(
        [&]
        {
            for (int i = 0; i < 4000; ++i)
                lone.push_back(Take(140));
        })
        .join();
    std::thread([&] { EXPECT_TRUE(GiveBack(lone)); }).join();
    CBlockCache::Trim(false);

    // Sixteen live threads get back far more than the caches may hold.
    const int kThreads = 16;
    std::vector<std::vector<Held>> taken(kThreads);
    std::atomic<int> ready(0);
    std::atomic<bool> release(false);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 1000; ++i)
                    taken[size_t(t)].push_back(Take(140 + size_t(t) * 8));
                ++ready;
                while (!release.load())
                    Sleep(1);
            });
    while (ready.load() < kThreads)
        Sleep(1);
    size_t most = 0;
    for (const auto& blocks : taken)
    {
        const size_t before = CBlockCache::HeldBytes();
        EXPECT_TRUE(GiveBack(blocks));
        most = std::max(most, CBlockCache::HeldBytes());
        EXPECT_LE(CBlockCache::HeldBytes() - std::min(before, CBlockCache::HeldBytes()),
                  size_t(CThreadBlockCache::kCacheLimit));
    }
    EXPECT_LE(most, size_t(CThreadBlockCache::kHeldLimit));
    release = true;
    for (std::thread& t : threads)
        t.join();
    CBlockCache::Trim(false);
    EXPECT_EQ(CBlockCache::HeldBytes(), 0u);
    EXPECT_EQ(InUse(), base);
}

// Proves: a cache full of blocks of one size frees nothing on its owner's
// path when a new size comes: that request is served by the heap and the cache
// asks for a trim, which a worker's pass then does; afterwards the cache
// serves the new size.
TEST(BlockCache, AFullCacheSendsANewSizeToTheHeapUntilAPassDrainsIt)
{
    const size_t base = InUse();
    std::vector<Held> small;
    for (int i = 0; i < 600; ++i)
        small.push_back(Take(100));
    CThreadBlockCache* mine = small[0].owner;
    ASSERT_NE(mine, nullptr);
    ASSERT_TRUE(GiveBack(small));
    ASSERT_GT(CBlockCache::HeldBytes() + 8 * 1532, size_t(CThreadBlockCache::kCacheLimit));
    const size_t full = InUse();

    Held large = Take(1500);
    EXPECT_EQ(large.owner, nullptr);
    EXPECT_GT(InUse(), full) << "the owner gave nothing back itself";
    EXPECT_TRUE(mine->WantsTrim());

    CBlockCache::TrimWhileRunning();
    EXPECT_EQ(CBlockCache::HeldBytes(), 0u);
    EXPECT_FALSE(mine->WantsTrim());
    Held again = Take(1500);
    EXPECT_EQ(again.owner, mine);

    ASSERT_TRUE(GiveBack({large, again}));
    CBlockCache::Trim(true);
    EXPECT_EQ(InUse(), base);
}

// Proves: a worker's pass gives back what ended threads left and leaves the
// caches of live threads alone while all caches together hold less than half
// their limit; past that it drains the live ones too, and they are served
// again afterwards.
TEST(BlockCache, APassDrainsEndedThreadsAndLiveOnesOnlyPastHalfTheLimit)
{
    const size_t base = InUse();
    std::vector<Held> mine;
    for (int i = 0; i < 100; ++i)
        mine.push_back(Take(140));
    ASSERT_TRUE(GiveBack(mine));
    const size_t liveHeld = CBlockCache::HeldBytes();
    ASSERT_GT(liveHeld, 0u);
    std::thread([] { EXPECT_TRUE(GiveBack({Take(300), Take(300)})); }).join();
    ASSERT_GT(CBlockCache::HeldBytes(), liveHeld);
    CBlockCache::TrimWhileRunning();
    EXPECT_EQ(CBlockCache::HeldBytes(), liveHeld);

    // Live threads that each keep a full cache, far past half the limit together.
    const int kThreads = 8;
    std::atomic<int> ready(0);
    std::atomic<bool> release(false);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&]
            {
                std::vector<Held> blocks;
                for (int i = 0; i < 600; ++i)
                    blocks.push_back(Take(100));
                EXPECT_TRUE(GiveBack(blocks));
                ++ready;
                while (!release.load())
                    Sleep(1);
                Held after = Take(100);
                EXPECT_NE(after.owner, nullptr);
                EXPECT_TRUE(GiveBack({after}));
            });
    while (ready.load() < kThreads)
        Sleep(1);
    ASSERT_GT(CBlockCache::HeldBytes(), size_t(CThreadBlockCache::kHeldLimit / 2));
    CBlockCache::TrimWhileRunning();
    EXPECT_EQ(CBlockCache::HeldBytes(), 0u);
    release = true;
    for (std::thread& t : threads)
        t.join();
    CBlockCache::Trim(true);
    EXPECT_EQ(InUse(), base);
}

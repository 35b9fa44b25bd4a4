// Where delivered records go: back to the thread cache they came from in
// chains, also when the records are large, and to the heap when the cache
// can't take them.
#include "TestRecords.h"
#include "CBlockCache.h"
#include "CRecordReturns.h"
#include "HeapCheck.h"
#include "RecordHeap.h"
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace pipeline_test;

namespace
{

size_t InUse()
{
    DlHeapStats s{};
    EXPECT_TRUE(dlheap_check(&s));
    return s.inUseBytes;
}

std::vector<LogRecord*> Records(size_t count, size_t textLength)
{
    const std::string text(textLength, 'r');
    SYSTEMTIME t = {};
    std::vector<LogRecord*> records;
    for (size_t i = 0; i < count; ++i)
    {
        records.push_back(BuildTextRecord(kOrigin, text.c_str(), 2, &t, 0, nullptr));
        EXPECT_NE(records.back(), nullptr);
        EXPECT_NE(*BlockOwner(records.back()), nullptr);
    }
    return records;
}
} // namespace

class RecordReturnsSize : public ::testing::TestWithParam<size_t>
{
};

// Proves: records of every size the caches serve, up to the largest, go back
// to their thread's cache (a chain never outgrows what a cache may take), so
// the cache holds them afterwards instead of the heap.
TEST_P(RecordReturnsSize, DeliveredRecordsGoBackToTheirThreadsCache)
{
    const size_t base = InUse();
    const size_t textLength = GetParam();
    std::vector<LogRecord*> records = Records(64, textLength);
    const size_t heldBefore = CBlockCache::HeldBytes();
    {
        CRecordReturns returns;
        for (LogRecord* r : records)
            returns.Add(r);
    }
    const size_t blockBytes = BlockClassBytes(BlockClassOf(RecordBlockBytes(uint32_t(textLength + 1))));
    const size_t back = CBlockCache::HeldBytes() - heldBefore;
    EXPECT_GE(back, std::min<size_t>(64 * blockBytes, CThreadBlockCache::kCacheLimit / 2))
        << "blocks of " << blockBytes << " bytes";
    CBlockCache::Trim(true);
    EXPECT_EQ(CBlockCache::HeldBytes(), 0u);
    EXPECT_EQ(InUse(), base);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RecordReturnsSize, ::testing::Values(60, 400, 700, 1000, 1960));

// Proves: a record released outside the worker (a refused call's, a dropped
// ring's) goes back to its thread's cache while a worker runs, and to the heap
// once none does, so that the caches a last stop emptied stay empty.
TEST(RecordRelease, GoesToItsCacheOnlyWhileAWorkerRuns)
{
    const size_t base = InUse();
    std::vector<LogRecord*> records = Records(3, 60);
    const size_t held = CBlockCache::HeldBytes();
    const size_t inUse = InUse();
    ReleaseRecord(records[0]);
    EXPECT_LT(InUse(), inUse) << "no worker runs: to the heap";
    EXPECT_EQ(held, CBlockCache::HeldBytes());
    CBlockCache::AddUser();
    const size_t kept = InUse();
    ReleaseRecord(records[1]);
    EXPECT_EQ(InUse(), kept) << "a worker runs: back to its cache, by the thread that built it";
    EXPECT_EQ(held, CBlockCache::HeldBytes()) << "it still counted as held";
    // On the list of its own size: the next record of that size gets it.
    LogRecord* next = Records(1, 60)[0];
    EXPECT_EQ(next, records[1]);
    ReleaseRecord(next);
    std::thread([&] { ReleaseRecord(records[2]); }).join();
    EXPECT_EQ(InUse(), kept) << "and by any other thread";
    EXPECT_GT(CBlockCache::HeldBytes(), held);
    CBlockCache::RemoveUser();
    CBlockCache::Trim(true);
    EXPECT_EQ(CBlockCache::HeldBytes(), 0u);
    EXPECT_EQ(InUse(), base);
}

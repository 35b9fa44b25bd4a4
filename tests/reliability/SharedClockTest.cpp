// The logging call's clock, shared by every thread of the process.
#include "ReliabilityScale.h"
#include "CLocalClock.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace
{
uint64_t Ticks(const SYSTEMTIME& st)
{
    FILETIME ft;
    if (!SystemTimeToFileTime(&st, &ft))
        return 0;
    return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
} // namespace

// Proves: with 8 threads reading the clock at once across second boundaries
// (so that threads publish new seconds while others read), every value lies
// between GetLocalTime just before and just after the call: no thread sees a
// second another thread is still writing, or a stale one.
TEST(RELIABILITY_SUITE(SharedClock), EightThreadsAcrossSecondBoundariesReadConsistentTimes)
{
    std::atomic<uint64_t> calls{0}, wrong{0};
    std::atomic<int> boundaries{0};
    const DWORD start = GetTickCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back(
            [&, t]
            {
                WORD lastSecond = 0xFFFF;
                uint64_t n = 0;
                while (GetTickCount() - start < 1300)
                {
                    SYSTEMTIME before, ours, after;
                    GetLocalTime(&before);
                    CLocalClock::Now(&ours);
                    GetLocalTime(&after);
                    if (Ticks(ours) < Ticks(before) || Ticks(ours) > Ticks(after))
                        ++wrong;
                    if (t == 0 && ours.wSecond != lastSecond)
                    {
                        lastSecond = ours.wSecond;
                        ++boundaries;
                    }
                    ++n;
                }
                calls += n;
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(0u, wrong.load()) << "of " << calls.load() << " calls";
    EXPECT_GE(boundaries.load(), 2);
    printf("[ figures  ] %llu calls on 8 threads over %d seconds, %llu out of range\n",
           static_cast<unsigned long long>(calls.load()), boundaries.load(),
           static_cast<unsigned long long>(wrong.load()));
}

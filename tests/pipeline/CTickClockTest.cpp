// The logging call's clock: a stamp of the counter becomes the local time it
// was taken at (between the local times read around it), with the offset in
// force at the call, not at the resolving; stamps taken in order on several
// threads resolve in that order; without the counter a call takes the local
// time itself, which resolving leaves as it is; a thread ended in the middle
// of renewing the base leaves every later resolving a time at once.
#include "CLocalClock.h"
#include "CStopPoint.h"
#include "CTickClock.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace
{
// A local time in FILETIME ticks, to compare and subtract.
int64_t Ticks(const SYSTEMTIME& t)
{
    FILETIME ft;
    EXPECT_TRUE(SystemTimeToFileTime(&t, &ft)) << t.wYear << "-" << t.wMonth << "-" << t.wDay;
    return int64_t((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

const int64_t kTicksPerMs = 10000;

// Resolves the process's first stamp, which makes the first base pair.
DWORD WINAPI RenewFirst(void*)
{
    SYSTEMTIME first;
    CTickClock::Stamp(&first);
    CTickClock::Resolve(&first);
    return 0;
}

class TickClock : public ::testing::Test
{
protected:
    void TearDown() override
    {
        CTickClock::UseCounter(true);
        CLocalClock::SetOffsetSeconds(0);
    }
};
} // namespace

// Proves: a stamp resolves to a time between the local times read just
// before and after it was taken (to the millisecond the columns show), also
// when it is resolved long after and when the base is renewed meanwhile.
TEST_F(TickClock, AStampResolvesBetweenTheLocalTimesAroundIt)
{
    if (!CTickClock::Counting())
        GTEST_SKIP() << "the processor's counter is not invariant here";
    for (int round = 0; round < 3; ++round)
    {
        SYSTEMTIME before, stamp, after;
        CLocalClock::Now(&before);
        CTickClock::Stamp(&stamp);
        CLocalClock::Now(&after);
        ASSERT_TRUE(CTickClock::IsStamp(stamp));
        if (round == 2)
            Sleep(1100); // the base is renewed before this one is resolved
        CTickClock::Resolve(&stamp);
        ASSERT_FALSE(CTickClock::IsStamp(stamp));
        EXPECT_GE(Ticks(stamp), Ticks(before) - kTicksPerMs) << round;
        EXPECT_LE(Ticks(stamp), Ticks(after) + kTicksPerMs) << round;
        const SYSTEMTIME kept = stamp;
        CTickClock::Resolve(&stamp); // resolved twice: unchanged
        EXPECT_EQ(0, memcmp(&kept, &stamp, sizeof stamp));
        Sleep(300);
    }
}

// Proves: the offset in force when the call stamped moves its time, not the
// one in force when the worker resolves it.
TEST_F(TickClock, TheOffsetOfTheCallMovesTheTime)
{
    if (!CTickClock::Counting())
        GTEST_SKIP() << "the processor's counter is not invariant here";
    SYSTEMTIME now, moved, plain;
    CLocalClock::Now(&now);
    CLocalClock::SetOffsetSeconds(86400);
    CTickClock::Stamp(&moved);
    CLocalClock::SetOffsetSeconds(0);
    CTickClock::Stamp(&plain);
    CLocalClock::SetOffsetSeconds(-3600);
    CTickClock::Resolve(&moved);
    CTickClock::Resolve(&plain);
    const int64_t day = 86400LL * 1000 * kTicksPerMs;
    EXPECT_NEAR(double(Ticks(moved) - Ticks(now)), double(day), 1000.0 * kTicksPerMs);
    EXPECT_NEAR(double(Ticks(plain) - Ticks(now)), 0.0, 1000.0 * kTicksPerMs);
}

// Proves: stamps that four threads take one after another (each waits for
// the one before) resolve in that order, none earlier than the one before.
TEST_F(TickClock, StampsTakenInTurnOnSeveralThreadsResolveInThatOrder)
{
    if (!CTickClock::Counting())
        GTEST_SKIP() << "the processor's counter is not invariant here";
    const int kThreads = 4, kEach = 2000;
    std::vector<SYSTEMTIME> stamps(size_t(kThreads * kEach));
    std::atomic<int> next(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = t; i < kThreads * kEach; i += kThreads)
                {
                    while (next.load(std::memory_order_acquire) != i)
                        YieldProcessor();
                    CTickClock::Stamp(&stamps[size_t(i)]);
                    next.store(i + 1, std::memory_order_release);
                }
            });
    for (std::thread& t : threads)
        t.join();
    for (SYSTEMTIME& s : stamps)
        CTickClock::Resolve(&s);
    for (size_t i = 1; i < stamps.size(); ++i)
        ASSERT_LE(Ticks(stamps[i - 1]), Ticks(stamps[i])) << i;
}

// Proves: with the counter off a call takes the local time itself (no
// stamp), and resolving leaves any time that is no stamp as it is.
TEST_F(TickClock, WithoutTheCounterTheCallTakesTheLocalTime)
{
    CTickClock::UseCounter(false);
    EXPECT_FALSE(CTickClock::Counting());
    SYSTEMTIME before, t, after;
    CLocalClock::Now(&before);
    CTickClock::Stamp(&t);
    CLocalClock::Now(&after);
    ASSERT_FALSE(CTickClock::IsStamp(t));
    EXPECT_LE(Ticks(before), Ticks(t));
    EXPECT_LE(Ticks(t), Ticks(after));
    const SYSTEMTIME kept = t;
    CTickClock::Resolve(&t);
    EXPECT_EQ(0, memcmp(&kept, &t, sizeof t));
}

// Proves: a thread ended while it writes the base pair (as ExitProcess may end
// a worker) leaves the base unreadable for good; every later Resolve still
// gives a local time at once (the time of the resolving), none hangs.
TEST_F(TickClock, ARenewalEndedInTheMiddleLeavesResolvingATimeAtOnce)
{
    if (!CTickClock::Counting())
        GTEST_SKIP() << "the processor's counter is not invariant here";
    CStopPoint stop(CTickClock::kStopInRenewal, &CTickClock::SetStopHook);
    ASSERT_TRUE(stop.RunAndEnd(&RenewFirst, nullptr));
    SYSTEMTIME before;
    CLocalClock::Now(&before);
    std::vector<SYSTEMTIME> stamps(100000);
    for (SYSTEMTIME& s : stamps)
        CTickClock::Stamp(&s);
    for (SYSTEMTIME& s : stamps)
        CTickClock::Resolve(&s);
    SYSTEMTIME after;
    CLocalClock::Now(&after);
    for (const SYSTEMTIME& s : {stamps.front(), stamps.back()})
    {
        ASSERT_FALSE(CTickClock::IsStamp(s));
        EXPECT_GE(Ticks(s), Ticks(before) - kTicksPerMs);
        EXPECT_LE(Ticks(s), Ticks(after) + kTicksPerMs);
    }
}

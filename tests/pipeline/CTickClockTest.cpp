// The logging call's clock: a stamp of the counter becomes the local time it
// was taken at (between the local times read around it), with the offset in
// force at the call, not at the resolving; a resolver that holds a second
// gives the times a fresh one gives, across seconds; its fixed-point
// milliseconds are right for every rate of counter; stamps taken in order on
// several threads resolve in that order; without the counter a call takes the
// local time itself, which resolving leaves as it is; a thread ended in the
// middle of renewing the base leaves every later resolving a time at once.
#include "CLocalClock.h"
#include "CStopPoint.h"
#include "CTickClock.h"
#include "CTickResolver.h"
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
    CTickResolver().Resolve(&first);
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
    CTickResolver m_clock; // the test thread's own, as a worker's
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
        m_clock.Resolve(&stamp);
        ASSERT_FALSE(CTickClock::IsStamp(stamp));
        EXPECT_GE(Ticks(stamp), Ticks(before) - kTicksPerMs) << round;
        EXPECT_LE(Ticks(stamp), Ticks(after) + kTicksPerMs) << round;
        const SYSTEMTIME kept = stamp;
        m_clock.Resolve(&stamp); // resolved twice: unchanged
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
    m_clock.Resolve(&moved);
    m_clock.Resolve(&plain);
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
        m_clock.Resolve(&s);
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
    m_clock.Resolve(&t);
    EXPECT_EQ(0, memcmp(&kept, &t, sizeof t));
}

// Proves: a thread ended while it writes the base pair (as ExitProcess may end
// a worker) leaves the base unreadable for good; every later Resolve still
// gives a local time at once (the time of the resolving), none hangs: when
// that renewal was the first, and when it came a second after a resolver
// took a second from the base (its held second has run out by then).
class TickClockEnded : public TickClock, public ::testing::WithParamInterface<bool>
{
};

TEST_P(TickClockEnded, ARenewalEndedInTheMiddleLeavesResolvingATimeAtOnce)
{
    if (!CTickClock::Counting())
        GTEST_SKIP() << "the processor's counter is not invariant here";
    if (GetParam())
    {
        SYSTEMTIME held;
        CTickClock::Stamp(&held);
        m_clock.Resolve(&held); // the base pair and the held second
        Sleep(1100);            // the next stamp renews the base
    }
    CStopPoint stop(CTickClock::kStopInRenewal, &CTickClock::SetStopHook);
    ASSERT_TRUE(stop.RunAndEnd(&RenewFirst, nullptr));
    SYSTEMTIME before;
    CLocalClock::Now(&before);
    std::vector<SYSTEMTIME> stamps(100000);
    for (SYSTEMTIME& s : stamps)
        CTickClock::Stamp(&s);
    for (SYSTEMTIME& s : stamps)
        m_clock.Resolve(&s);
    SYSTEMTIME after;
    CLocalClock::Now(&after);
    for (const SYSTEMTIME& s : {stamps.front(), stamps.back()})
    {
        ASSERT_FALSE(CTickClock::IsStamp(s));
        EXPECT_GE(Ticks(s), Ticks(before) - kTicksPerMs);
        EXPECT_LE(Ticks(s), Ticks(after) + kTicksPerMs);
    }
}

INSTANTIATE_TEST_SUITE_P(FirstOrLater, TickClockEnded, ::testing::Bool());

// Proves: a resolver that holds the current second gives the times a fresh
// resolver (one that takes every stamp's second from the base) gives, to the
// millisecond, for stamps taken every 0.1 ms over 2.5 s as a worker meets
// them: across the seconds' ends and the base's renewals; each time lies
// between the local times read around its stamp, and none comes out before
// the one ahead of it by more than a millisecond.
TEST_F(TickClock, AHeldSecondGivesTheTimesOfAFreshResolverAcrossSeconds)
{
    if (!CTickClock::Counting())
        GTEST_SKIP() << "the processor's counter is not invariant here";
    LARGE_INTEGER frequency, start, now;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    QueryPerformanceCounter(&start);
    const LONGLONG step = frequency.QuadPart / 10000, end = start.QuadPart + 25 * step * 1000;
    int64_t last = 0;
    int stamps = 0, seconds = 0;
    WORD second = 0xFFFF;
    for (LONGLONG next = start.QuadPart; next < end; next += step, ++stamps)
    {
        do
            QueryPerformanceCounter(&now);
        while (now.QuadPart < next);
        SYSTEMTIME before, held, fresh, after;
        CLocalClock::Now(&before);
        CTickClock::Stamp(&held);
        CLocalClock::Now(&after);
        fresh = held;
        m_clock.Resolve(&held);
        CTickResolver().Resolve(&fresh);
        ASSERT_FALSE(CTickClock::IsStamp(held));
        const int64_t t = Ticks(held);
        ASSERT_NEAR(double(t), double(Ticks(fresh)), double(kTicksPerMs)) << stamps;
        ASSERT_GE(t, Ticks(before) - kTicksPerMs) << stamps;
        ASSERT_LE(t, Ticks(after) + kTicksPerMs) << stamps;
        ASSERT_GE(t, last - kTicksPerMs) << stamps;
        last = t;
        seconds += held.wSecond != second;
        second = held.wSecond;
    }
    EXPECT_GE(seconds, 3); // two ends of a second at least, and what came before
}

// The fixed-point milliseconds for one rate of counter, in ticks a second.
class TickScale : public ::testing::TestWithParam<uint64_t>
{
};

// Proves: for every millisecond of the second, its first tick and the ticks
// around it, the fixed point gives into * 1000 / rate rounded down (or one
// less within a nanosecond and a few ticks of a millisecond's start), never
// falls as the tick grows, and the second's last tick is millisecond 999:
// for rates below and above 2^32 ticks a second.
TEST_P(TickScale, TheMillisecondsAreTheTicksShareOfTheSecondRoundedDown)
{
    const uint64_t rate = GetParam();
    const CTickResolver::Scale scale = CTickResolver::Scale::For(rate);
    const uint64_t slack = rate / 1000000000 + 4;
    uint32_t last = 0;
    for (uint64_t ms = 0; ms < 1000; ++ms)
    {
        const uint64_t first = (ms * rate + 999) / 1000; // the millisecond's first tick
        for (uint64_t into = first ? first - 1 : 0; into <= first + slack + 1 && into < rate;
             ++into)
        {
            const uint32_t got = scale.Milliseconds(into);
            const uint64_t exact = into * 1000 / rate;
            const uint64_t exactStart = (exact * rate + 999) / 1000;
            EXPECT_TRUE(got == exact || (got + 1 == exact && into - exactStart <= slack))
                << rate << " ticks a second, tick " << into << ": " << got << " for " << exact;
            EXPECT_GE(got, last) << rate << ", tick " << into;
            last = got;
        }
    }
    EXPECT_EQ(999u, scale.Milliseconds(rate - 1)) << rate;
    EXPECT_EQ(0u, scale.Milliseconds(0)) << rate;
}

INSTANTIATE_TEST_SUITE_P(Rates, TickScale,
                         ::testing::Values(uint64_t(CTickResolver::Scale::kLeastRate),
                                           uint64_t(100000000), uint64_t(2611000000),
                                           uint64_t(3000000007), uint64_t(0xFFFFFFFF),
                                           uint64_t(0x100000000), uint64_t(0x100000001),
                                           uint64_t(4500000000), uint64_t(20000000000)));

// Proves: readings taken in turn on the processors are in step only while
// none is below the one before it (equal readings are no step back).
struct StepCase
{
    std::vector<uint64_t> readings;
    bool inStep;
};

class TickSteps : public ::testing::TestWithParam<StepCase>
{
};

TEST_P(TickSteps, AReadingBelowTheOneBeforeItIsOutOfStep)
{
    const StepCase& c = GetParam();
    EXPECT_EQ(c.inStep, CTickClock::InStep(c.readings.data(), c.readings.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Readings, TickSteps,
    ::testing::Values(StepCase{{}, true}, StepCase{{5}, true}, StepCase{{1, 2, 3, 3, 9}, true},
                      StepCase{{10, 20, 15, 30}, false}, // a processor behind
                      StepCase{{10, 9}, false},
                      StepCase{{0xFFFFFFFF00000000ull, 0x100000000ull}, false}));

// Proves: the check moves its thread over the processors and gives it back
// the affinity it had; on this machine it finds the counters in step, so
// calls go on stamping (where the counter is invariant).
TEST_F(TickClock, TheProcessorCheckPutsTheThreadsAffinityBack)
{
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    // A mask of our own choosing, to find again afterwards.
    DWORD_PTR mine = process;
    for (DWORD_PTR bit = 1; bit; bit <<= 1)
        if ((process & bit) && process != bit)
        {
            mine = process & ~bit;
            break;
        }
    ASSERT_NE(0u, SetThreadAffinityMask(GetCurrentThread(), mine));
    const bool counting = CTickClock::Counting();
    CTickClock::CheckProcessors();
    EXPECT_EQ(mine, SetThreadAffinityMask(GetCurrentThread(), process));
    EXPECT_EQ(counting, CTickClock::Counting()) << "the counters should be in step here";
}

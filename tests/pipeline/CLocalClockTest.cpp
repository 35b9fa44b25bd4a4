/*
 * Holds the clock to the system's local time by turning both into FILETIME counts of 100 ns, which
 * compare as plain integers.
 */
#include "CLocalClock.h"
#include <gtest/gtest.h>
#include <cstdint>

namespace
{
uint64_t Ticks(const SYSTEMTIME& st)
{
    FILETIME ft;
    EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
    return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
} // namespace

TEST(CLocalClock, AgreesWithGetLocalTimeAcrossSecondBoundaries)
{
    // Each value lies between GetLocalTime before and after the call, over
    // enough calls to cross at least two second boundaries.
    const DWORD start = GetTickCount();
    int calls = 0, secondsSeen = 0;
    // No real second has this value, so the first reading counts as a new one.
    WORD lastSecond = 0xFFFF;
    while (GetTickCount() - start < 2300)
    {
        SYSTEMTIME before, ours, after;
        GetLocalTime(&before);
        CLocalClock::Now(&ours);
        GetLocalTime(&after);
        ASSERT_LE(Ticks(before), Ticks(ours)) << "call " << calls;
        ASSERT_LE(Ticks(ours), Ticks(after)) << "call " << calls;
        // The FILETIME conversion ignores the weekday, so it is compared here. When midnight falls
        // between the two outer readings, ours may be either day and is compared with itself.
        EXPECT_EQ(before.wDayOfWeek == after.wDayOfWeek ? before.wDayOfWeek : ours.wDayOfWeek,
                  ours.wDayOfWeek);
        if (ours.wSecond != lastSecond)
        {
            lastSecond = ours.wSecond;
            ++secondsSeen;
        }
        ++calls;
        if (calls % 64 == 0)
            Sleep(1);
    }
    EXPECT_GE(secondsSeen, 3);
}

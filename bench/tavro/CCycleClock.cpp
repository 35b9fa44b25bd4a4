/*
 * Turns time-stamp counter ticks into time at a rate that Calibrate measures; until then one tick
 * counts as one nanosecond.
 */
#include "CCycleClock.h"
#include "QpcSeconds.h"

CCycleClock::CCycleClock() : m_ticksPerSecond(1e9) {}

void CCycleClock::Calibrate(DWORD ms)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const LONGLONG span = frequency.QuadPart * LONGLONG(ms) / 1000;
    LARGE_INTEGER start;
    LARGE_INTEGER now;
    QueryPerformanceCounter(&start);
    const uint64_t ticksStart = Read();
    do
        QueryPerformanceCounter(&now);
    while (now.QuadPart - start.QuadPart < span);
    const uint64_t ticksEnd = Read();
    const double seconds = double(now.QuadPart - start.QuadPart) / double(frequency.QuadPart);
    // Divides by the time really elapsed, which may overshoot the ms asked for.
    m_ticksPerSecond = double(ticksEnd - ticksStart) / seconds;
}

double CCycleClock::Seconds()
{
    return QpcSeconds();
}

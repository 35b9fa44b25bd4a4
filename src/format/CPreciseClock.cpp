/*
 * Turns performance-counter ticks into milliseconds since a base that Restart moves. Whichever
 * call comes first caches the frequency, so Measure also works before any Restart, counting from
 * base 0.
 */
#include "CPreciseClock.h"
#include <windows.h>
#include <atomic>

namespace
{
// The frequency is read once; the base is restarted by every Restart.
std::atomic<long long> g_frequency(0);
std::atomic<bool> g_frequencyRead(false);
std::atomic<long long> g_preciseBase(0);
static_assert(std::atomic<long long>::is_always_lock_free, "64-bit atomics must be lock-free");

long long ReadFrequency()
{
    if (!g_frequencyRead.load(std::memory_order_acquire))
    {
        LARGE_INTEGER f;
        if (!QueryPerformanceFrequency(&f))
            f.QuadPart = 0;
        // Racing threads may each store here, but they store the same fixed frequency; the flag
        // goes last so that whoever sees it set also sees the value.
        g_frequency.store(f.QuadPart, std::memory_order_relaxed);
        g_frequencyRead.store(true, std::memory_order_release);
    }
    return g_frequency.load(std::memory_order_relaxed);
}

long long ReadCounter()
{
    LARGE_INTEGER now;
    if (!QueryPerformanceCounter(&now))
        return 0;
    return now.QuadPart;
}
} // namespace

void CPreciseClock::Restart()
{
    ReadFrequency();
    g_preciseBase.store(ReadCounter(), std::memory_order_release);
}

double CPreciseClock::Measure()
{
    const long long frequency = ReadFrequency();
    const long long now = ReadCounter();
    if (frequency <= 0)
        return 0.0;
    const long long base = g_preciseBase.load(std::memory_order_acquire);
    // Computed in double to keep fractions: 25,000 ticks at 10,000,000 per second give 2.5.
    return double(now - base) * 1000.0 / double(frequency);
}

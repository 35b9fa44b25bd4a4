// CCycleClock: the processor's time-stamp counter, calibrated once against
// QueryPerformanceCounter. Calibrate runs on one thread before any timing;
// afterwards any thread reads the counter and converts with the shared rate.
#pragma once
#include <windows.h>
#include <cstdint>
#include <x86intrin.h>

class CCycleClock
{
public:
    CCycleClock();

    // Counts cycles against the performance counter for about ms milliseconds.
    void Calibrate(DWORD ms);

    static uint64_t Read() { return __rdtsc(); }
    double TicksPerSecond() const { return m_ticksPerSecond; }
    double ToNs(double ticks) const { return ticks * 1e9 / m_ticksPerSecond; }

    // Seconds of the performance counter, for the longer runs.
    static double Seconds();

private:
    double m_ticksPerSecond;
};

// CPreciseClock is the process-wide precise clock that the formatters of every logger share: the
// performance-counter frequency, read once, and the base that each Open with precise time on
// restarts. Any thread calls it; no lock: both values are lock-free atomics.
#pragma once

class CPreciseClock
{
public:
    CPreciseClock() = delete;

    // Reads the frequency if the process has not read it yet, then makes now the base.
    static void Restart();
    // Milliseconds from the latest base to now; 0.0 when the counter has no frequency.
    [[nodiscard]] static double Measure();
};

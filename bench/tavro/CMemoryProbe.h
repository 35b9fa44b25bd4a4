// CMemoryProbe: the process's memory figures from GetProcessMemoryInfo, and
// an optional sampling thread that keeps the highest private (pagefile-backed)
// usage it sees. Under Wine PeakPagefileUsage reports the current usage, so
// the sampled highest value stands in for it. Start and Stop on one thread.
#pragma once
#include <windows.h>
#include <atomic>
#include <cstddef>
#include <thread>

struct MemoryFigures
{
    size_t workingSet;
    size_t peakWorkingSet;
    size_t pagefile;
    size_t peakPagefile;
};

class CMemoryProbe
{
public:
    CMemoryProbe();
    ~CMemoryProbe();

    static MemoryFigures Read();

    // Samples the pagefile usage every periodMs until Stop.
    void Start(DWORD periodMs);
    // Ends the sampling; the highest pagefile usage seen (with the API's peak
    // and a last reading).
    size_t Stop();

private:
    std::thread m_thread;
    std::atomic<bool> m_stop;
    std::atomic<size_t> m_highest;
};

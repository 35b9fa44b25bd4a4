/*
 * Samples pagefile usage on a thread and keeps the highest value in an atomic, which Stop compares
 * with a last reading; a failed query reads as zeros.
 */
#include "CMemoryProbe.h"
#include <psapi.h>

CMemoryProbe::CMemoryProbe() : m_stop(false), m_highest(0) {}

CMemoryProbe::~CMemoryProbe()
{
    Stop();
}

MemoryFigures CMemoryProbe::Read()
{
    PROCESS_MEMORY_COUNTERS c;
    memset(&c, 0, sizeof c);
    c.cb = sizeof c;
    MemoryFigures f = {0, 0, 0, 0};
    if (GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c))
    {
        f.workingSet = c.WorkingSetSize;
        f.peakWorkingSet = c.PeakWorkingSetSize;
        f.pagefile = c.PagefileUsage;
        f.peakPagefile = c.PeakPagefileUsage;
    }
    return f;
}

void CMemoryProbe::Start(DWORD periodMs)
{
    // Assigning to a std::thread that is still joinable would terminate the process, so an earlier
    // sampler is ended first.
    Stop();
    m_stop.store(false);
    m_highest.store(Read().pagefile);
    m_thread = std::thread(
        [this, periodMs]()
        {
            while (!m_stop.load())
            {
                const size_t now = Read().pagefile;
                // A separate load and store suffice, because only the sampling thread writes
                // m_highest while it runs.
                if (now > m_highest.load())
                    m_highest.store(now);
                Sleep(periodMs);
            }
        });
}

size_t CMemoryProbe::Stop()
{
    if (m_thread.joinable())
    {
        m_stop.store(true);
        m_thread.join();
    }
    const MemoryFigures f = Read();
    size_t highest = m_highest.load();
    if (f.pagefile > highest)
        highest = f.pagefile;
    if (f.peakPagefile > highest)
        highest = f.peakPagefile;
    return highest;
}

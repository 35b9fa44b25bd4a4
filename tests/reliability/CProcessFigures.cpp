#include "CProcessFigures.h"
#include <windows.h>
#include <psapi.h>
#include <cstdio>

namespace
{
// Counts the open handles by asking about every handle value up to well past
// the one a new handle gets (handle values are handed out lowest first); for
// systems whose handle count reads 0, as Wine's does.
unsigned long ProbeHandles()
{
    HANDLE fresh = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const ULONG_PTR next = reinterpret_cast<ULONG_PTR>(fresh);
    if (fresh)
        CloseHandle(fresh);
    const ULONG_PTR limit = next * 2 + 0x4000;
    unsigned long count = 0;
    for (ULONG_PTR h = 4; h < limit; h += 4)
    {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(h), &flags))
            ++count;
    }
    return count;
}
} // namespace

CProcessFigures CProcessFigures::Now()
{
    CProcessFigures f;
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles) && handles)
        f.handles = handles;
    else
        f.handles = ProbeHandles();
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof memory;
    if (GetProcessMemoryInfo(GetCurrentProcess(),
                             reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory))
        f.privateBytes = memory.PrivateUsage ? memory.PrivateUsage : memory.PagefileUsage;
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status))
        f.addressSpace = status.ullTotalVirtual - status.ullAvailVirtual;
    return f;
}

std::string CProcessFigures::Compare(const CProcessFigures& before, const CProcessFigures& after)
{
    const double mib = 1024.0 * 1024.0;
    char text[256];
    snprintf(text, sizeof text,
             "handles %lu -> %lu (%+ld), private %.2f -> %.2f MiB, address space %.2f -> %.2f MiB",
             before.handles, after.handles, long(after.handles) - long(before.handles),
             double(before.privateBytes) / mib, double(after.privateBytes) / mib,
             double(before.addressSpace) / mib, double(after.addressSpace) / mib);
    return text;
}

// The exit tests' own build of the library adds one export to Tavro.dll's:
// TavroTest_StopAt, by which a host makes the first thread that reaches a
// stop point of a log file's writes (CWriteJournal::StopPoint; the worker)
// signal an event and sleep there, so that the host can end the process
// while the worker is at that point. The host's thread sets it before any
// logger opens; the hook runs on the writing thread.
#include "CWriteJournal.h"
#include <windows.h>
#include <atomic>

namespace
{
int g_point = 0;
HANDLE g_reached = nullptr;
std::atomic<bool> g_fired(false);

void Hook(int point)
{
    // Once: the exit path, which reaches the same points, must go on.
    if (point != g_point || g_fired.exchange(true))
        return;
    SetEvent(g_reached);
    Sleep(INFINITE);
}
} // namespace

// 1 once set: the writer stops at point and signals reached (not owned).
extern "C" __declspec(dllexport) int __cdecl TavroTest_StopAt(int point, HANDLE reached)
{
    if (point < CWriteJournal::kStopAfterWrite || point > CWriteJournal::kStopAfterPiece || !reached)
        return 0;
    g_point = point;
    g_reached = reached;
    CWriteJournal::SetStopHook(&Hook);
    return 1;
}

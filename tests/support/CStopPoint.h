// CStopPoint: ends a thread at a chosen point of a write or a take, as a
// host's ExitProcess may: the class's stop hook (handed to a SetStopHook)
// signals and blocks there, and RunAndEnd ends the thread with
// TerminateThread. One at a time, from the test's thread.
#pragma once
#include <windows.h>

class CStopPoint
{
public:
    typedef void (*SetHook)(void (*hook)(int point));

    // point: the stop point to end the thread at, at its hit-th reaching (1:
    // the first); setHook: the class's SetStopHook.
    CStopPoint(int point, SetHook setHook, int hit = 1) : m_setHook(setHook)
    {
        s_point = point;
        s_skip = hit - 1;
        s_reached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~CStopPoint()
    {
        m_setHook(nullptr);
        if (s_reached)
            CloseHandle(s_reached);
        s_reached = nullptr;
    }
    CStopPoint(const CStopPoint&) = delete;
    CStopPoint& operator=(const CStopPoint&) = delete;

    // Runs body(context) on a thread of its own and ends that thread once it
    // reaches the point. False when the point was not reached within 10 s
    // or the thread could not be started or ended.
    bool RunAndEnd(LPTHREAD_START_ROUTINE body, void* context)
    {
        if (!s_reached)
            return false;
        m_setHook(&Hook);
        HANDLE thread = CreateThread(nullptr, 0, body, context, 0, nullptr);
        if (!thread)
            return false;
        bool ended = WaitForSingleObject(s_reached, 10000) == WAIT_OBJECT_0 &&
                     TerminateThread(thread, 0) &&
                     WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0;
        CloseHandle(thread);
        m_setHook(nullptr);
        return ended;
    }

private:
    static void Hook(int point)
    {
        if (point != s_point || s_skip-- > 0)
            return;
        SetEvent(s_reached);
        Sleep(INFINITE);
    }

    SetHook m_setHook;
    static inline int s_point = 0;
    static inline int s_skip = 0; // reachings of the point still to let pass
    static inline HANDLE s_reached = nullptr;
};

// CWatchdog ends the test process when a step does not finish in time, so
// that a deadlock shows as a failure with its name instead of a hung run.
// Armed by the constructor, disarmed by the destructor, on one test thread.
#pragma once
#include <windows.h>
#include <string>

class CWatchdog
{
public:
    CWatchdog(DWORD milliseconds, const std::string& what);
    ~CWatchdog();
    CWatchdog(const CWatchdog&) = delete;
    CWatchdog& operator=(const CWatchdog&) = delete;

    // The exit code of a process that the watchdog ended.
    static const UINT kExitCode = 86;

private:
    static DWORD WINAPI Watch(void* self);

    DWORD m_milliseconds;
    std::string m_what;
    HANDLE m_done;
    HANDLE m_thread;
};

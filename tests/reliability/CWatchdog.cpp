/*
 * A second thread waits on an event for at most the time limit, and the destructor sets that event
 * to release it early.
 */
#include "CWatchdog.h"
#include <cstdio>

CWatchdog::CWatchdog(DWORD milliseconds, const std::string& what)
    : m_milliseconds(milliseconds), m_what(what),
      m_done(CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_thread(nullptr)
{
    // If the event or the thread can't be created, the step runs unwatched.
    if (m_done)
        m_thread = CreateThread(nullptr, 0, &CWatchdog::Watch, this, 0, nullptr);
}

CWatchdog::~CWatchdog()
{
    if (m_thread)
    {
        SetEvent(m_done);
        // Watch reads the members through a raw pointer, so it must end before they go.
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
    }
    if (m_done)
        CloseHandle(m_done);
}

DWORD WINAPI CWatchdog::Watch(void* p)
{
    CWatchdog* self = static_cast<CWatchdog*>(p);
    if (WaitForSingleObject(self->m_done, self->m_milliseconds) == WAIT_TIMEOUT)
    {
        fprintf(stderr, "\nFAILED: %s did not finish within %lu ms (deadlock?)\n",
                self->m_what.c_str(), self->m_milliseconds);
        // TerminateProcess skips the C runtime's exit flush, so buffered output would be lost.
        fflush(stderr);
        fflush(stdout);
        TerminateProcess(GetCurrentProcess(), kExitCode);
    }
    return 0;
}

#include "CCrashHooks.h"
#include "CLoggerRegistry.h"
#include <atomic>
#include <csignal>

namespace
{
typedef void (*SignalHandler)(int);

std::atomic<bool> g_installed(false);
std::atomic<bool> g_writing(false);
LPTOP_LEVEL_EXCEPTION_FILTER g_previousFilter = nullptr;
SignalHandler g_previousAbort = SIG_DFL;

// How long a dying process waits for the workers to write out what is queued.
const DWORD kCrashWriteOutMs = 3000;

// Faults that end the process: errors by their severity bits (access
// violation, illegal instruction, divide by zero, stack overflow, an
// unhandled C++ exception, ...), not the debugger's breakpoints and steps.
bool EndsTheProcess(DWORD code)
{
    return (code & 0xC0000000u) == 0xC0000000u;
}
} // namespace

void CCrashHooks::Install()
{
    if (g_installed.exchange(true))
        return;
    g_previousFilter = SetUnhandledExceptionFilter(&CCrashHooks::Filter);
    g_previousAbort = signal(SIGABRT, &CCrashHooks::OnAbort);
    if (g_previousAbort == SIG_ERR)
        g_previousAbort = SIG_DFL;
}

void CCrashHooks::Uninstall()
{
    if (!g_installed.exchange(false))
        return;
    LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(g_previousFilter);
    if (current != &CCrashHooks::Filter)
        SetUnhandledExceptionFilter(current); // installed after ours: it stays
    SignalHandler handler = signal(SIGABRT, g_previousAbort);
    if (handler != &CCrashHooks::OnAbort && handler != SIG_ERR)
        signal(SIGABRT, handler);
}

bool CCrashHooks::WriteOutAll(DWORD timeoutMs)
{
    if (g_writing.exchange(true))
        return false;
    // First every logger is asked (a dying worker writes its own file here),
    // then all are waited for together.
    CLoggerRegistry::ForEach([](IFinalWrite* logger) { logger->AskFinalWrite(); });
    const DWORD start = GetTickCount();
    for (;;)
    {
        bool done = true;
        CLoggerRegistry::ForEach([&done](IFinalWrite* logger)
                                 { done = logger->FinalWriteDone() && done; });
        if (done)
            return true;
        if (GetTickCount() - start >= timeoutMs)
            break;
        Sleep(1);
    }
    // A worker that did not answer (its callback blocks, or it waits for a
    // lock the crash left held) is stopped where it is, and this thread
    // writes its file instead.
    CLoggerRegistry::ForEach(
        [](IFinalWrite* logger)
        {
            if (!logger->FinalWriteDone())
                logger->TakeOverAtCrash();
        });
    bool done = true;
    CLoggerRegistry::ForEach([&done](IFinalWrite* logger) { done = logger->FinalWriteDone() && done; });
    return done;
}

LONG WINAPI CCrashHooks::Filter(EXCEPTION_POINTERS* info)
{
    if (info && info->ExceptionRecord && EndsTheProcess(info->ExceptionRecord->ExceptionCode))
        (void)WriteOutAll(kCrashWriteOutMs);
    // Then whatever would have run without us decides, as it would have.
    return g_previousFilter ? g_previousFilter(info) : EXCEPTION_CONTINUE_SEARCH;
}

void CCrashHooks::OnAbort(int sig)
{
    (void)WriteOutAll(kCrashWriteOutMs);
    // The C runtime reset the handler before calling this one: the previous
    // handler (or the default action) takes the signal as it would have.
    signal(SIGABRT, g_previousAbort);
    raise(sig);
}

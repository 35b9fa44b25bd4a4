// CCrashHooks: the process-wide hooks that write out every open logger when
// the process dies of an unhandled exception or abort(). Install runs on the
// thread that opens a logger, Uninstall at the library's unload; the hooks
// themselves run on the dying thread. State is a few atomic words.
#pragma once
#include <windows.h>

class CCrashHooks
{
public:
    // Chains an unhandled-exception filter and a SIGABRT handler in front of
    // whatever was there, once per process (later calls do nothing).
    static void Install();
    // Puts the previous filter and handler back where ours are still in place.
    static void Uninstall();
    // Writes out every open logger, waiting for their workers at most
    // timeoutMs; only the first call does anything (a second dying thread
    // goes on dying).
    static void WriteOutAll(DWORD timeoutMs);

private:
    static LONG WINAPI Filter(EXCEPTION_POINTERS* info);
    static void OnAbort(int signal);
};

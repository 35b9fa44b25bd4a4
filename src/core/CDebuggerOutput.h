// CDebuggerOutput: the debugger sink of one logger. With [Options] Debugger
// Output=1, the worker hands it each rendered record, which it sends to an
// attached debugger with OutputDebugStringW, one call per line (the text
// turned from the ANSI code page into UTF-16 in a buffer on the worker's
// stack). Enable is called by the thread that opens the logger, before the
// worker starts; Wanted and Write only on the worker. No lock.
#pragma once
#include <windows.h>
#include <atomic>
#include <cstddef>

class CDebuggerOutput
{
public:
    CDebuggerOutput() : m_enabled(false) {}
    CDebuggerOutput(const CDebuggerOutput&) = delete;
    CDebuggerOutput& operator=(const CDebuggerOutput&) = delete;

    // Switches the sink on or off for the logger's next run.
    void Enable(bool on) { m_enabled.store(on, std::memory_order_relaxed); }
    // True when switched on and a debugger is attached to the process now: a
    // read of the process's own environment block, no call into the kernel.
    bool Wanted() const { return m_enabled.load(std::memory_order_relaxed) && IsDebuggerPresent(); }
    // Sends length bytes of rendered text (ANSI code page, CR LF line ends)
    // to the debugger, line by line; a line longer than the buffer goes in
    // pieces. Nothing is allocated.
    void Write(const char* text, size_t length);

    static const int kBufferChars = 1024; // UTF-16 units per OutputDebugStringW call

private:
    static void Send(const char* text, size_t length);

    std::atomic<bool> m_enabled;
};

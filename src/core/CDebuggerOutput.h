// CDebuggerOutput: the debugger sink of one logger. With [Options] Debugger
// Output=1, the worker hands it each rendered record, which it sends to an
// attached debugger with OutputDebugStringW, one call per line (the text
// turned from the file's encoding, the ANSI code page or UTF-8, into UTF-16
// in a buffer on the worker's stack). Enable is called by the thread that opens the logger, before the
// worker starts; Wanted and Write only on the worker. No lock.
#pragma once
#include <windows.h>
#include <atomic>
#include <cstddef>

class CDebuggerOutput
{
public:
    CDebuggerOutput() : m_enabled(false), m_codePage(CP_ACP) {}
    CDebuggerOutput(const CDebuggerOutput&) = delete;
    CDebuggerOutput& operator=(const CDebuggerOutput&) = delete;

    // Switches the sink on or off for the logger's next run, whose rendered
    // text is UTF-8 when utf8 is set, else in the ANSI code page.
    void Enable(bool on, bool utf8)
    {
        m_codePage.store(utf8 ? CP_UTF8 : CP_ACP, std::memory_order_relaxed);
        m_enabled.store(on, std::memory_order_relaxed);
    }
    // True when switched on and a debugger is attached to the process now: a
    // read of the process's own environment block, no call into the kernel.
    bool Wanted() const { return m_enabled.load(std::memory_order_relaxed) && IsDebuggerPresent(); }
    // Sends length bytes of rendered text (CR LF line ends)
    // to the debugger, line by line; a line longer than the buffer goes in
    // pieces. Nothing is allocated.
    void Write(const char* text, size_t length);

    static const int kBufferChars = 1024; // UTF-16 units per OutputDebugStringW call

private:
    void Send(const char* text, size_t length) const;

    std::atomic<bool> m_enabled;
    std::atomic<UINT> m_codePage; // of the rendered text
};

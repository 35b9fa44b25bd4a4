// CDebuggerSink: the debugger as a sink of one logger. With [Options]
// Debugger Output=1, it sends each record's rendered text to an attached
// debugger with OutputDebugStringW, one call per line (the text turned from
// the file's encoding, the ANSI code page or UTF-8, into UTF-16 in a buffer
// on the worker's stack); with no debugger attached nothing is rendered for
// it. Enable is called by the thread that opens the logger, before the worker
// starts; Deliver, Wanted and Write only on the worker. No lock.
#pragma once
#include "ILogSink.h"
#include <windows.h>
#include <atomic>
#include <cstddef>

class CDebuggerSink final : public ILogSink
{
public:
    CDebuggerSink() : m_enabled(false), m_codePage(CP_ACP) {}
    CDebuggerSink(const CDebuggerSink&) = delete;
    CDebuggerSink& operator=(const CDebuggerSink&) = delete;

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
    // The text is wanted while Wanted (on, a debugger attached).
    bool WantsText() const override { return Wanted(); }
    // Sends the record's text while Wanted; renders it only then.
    void Deliver(const LogRecord& record, CRecordText& text) override
    {
        (void)record;
        if (!Wanted())
            return;
        if (const FormatBuffer* b = text.Text())
            Write(b->text, b->length);
    }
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

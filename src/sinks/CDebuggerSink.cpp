// The debugger sink: each line of a rendered record, as UTF-16, to an
// attached debugger.
#include "CDebuggerSink.h"

void CDebuggerSink::Write(const char* text, size_t length)
{
    size_t start = 0;
    while (start < length)
    {
        // One line with its line end, as the file has it.
        size_t end = start;
        while (end < length && text[end] != '\n')
            ++end;
        if (end < length)
            ++end;
        Send(text + start, end - start);
        start = end;
    }
}

void CDebuggerSink::Send(const char* text, size_t length) const
{
    // Every character takes at least as many bytes as UTF-16 units (a code
    // page's one or two, UTF-8's one to four for one or two units):
    // kBufferChars bytes always fit, a longer line goes in parts.
    const UINT codePage = m_codePage.load(std::memory_order_relaxed);
    wchar_t buffer[kBufferChars + 1];
    while (length > 0)
    {
        size_t take = length < size_t(kBufferChars) ? length : size_t(kBufferChars);
        // A part never ends inside a character.
        if (codePage == CP_UTF8)
        {
            while (take < length && take > 1 && (static_cast<BYTE>(text[take]) & 0xC0) == 0x80)
                --take;
        }
        else if (take < length && take > 1 && IsDBCSLeadByte(static_cast<BYTE>(text[take - 1])))
        {
            --take;
        }
        const int n = MultiByteToWideChar(codePage, 0, text, static_cast<int>(take), buffer,
                                          kBufferChars);
        if (n <= 0)
            return;
        buffer[n] = L'\0';
        OutputDebugStringW(buffer);
        text += take;
        length -= take;
    }
}

// The debugger sink: each line of a rendered record, as UTF-16, to an
// attached debugger.
#include "CDebuggerOutput.h"

void CDebuggerOutput::Write(const char* text, size_t length)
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

void CDebuggerOutput::Send(const char* text, size_t length)
{
    // A code page character is at most two bytes, and becomes at most one
    // UTF-16 unit: kBufferChars bytes always fit, a longer line goes in parts.
    wchar_t buffer[kBufferChars + 1];
    while (length > 0)
    {
        size_t take = length < size_t(kBufferChars) ? length : size_t(kBufferChars);
        // A part never ends between the two bytes of one character.
        if (take < length && take > 1 && IsDBCSLeadByte(static_cast<BYTE>(text[take - 1])))
            --take;
        const int n = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(take), buffer,
                                          kBufferChars);
        if (n <= 0)
            return;
        buffer[n] = L'\0';
        OutputDebugStringW(buffer);
        text += take;
        length -= take;
    }
}

// CAnsiText holds a wide text converted to the ANSI code page in a block of
// the record heap, freed when the object goes. Private to the calling thread.
#pragma once
#include "RecordHeap.h"
#include <windows.h>

class CAnsiText
{
public:
    // Converts text (not null); Text() is null when the text can't be
    // converted or the heap has no block for it.
    explicit CAnsiText(const wchar_t* text) : m_text(nullptr)
    {
        // The number of bytes the conversion gives, its NUL included.
        const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
        if (n <= 0)
            return;
        m_text = static_cast<char*>(dlmalloc(size_t(n) + 1));
        if (!m_text)
            return;
        WideCharToMultiByte(CP_ACP, 0, text, -1, m_text, n + 1, nullptr, nullptr);
        m_text[n] = 0;
        m_text[n - 1] = 0;
    }
    ~CAnsiText() { dlfree(m_text); }
    CAnsiText(const CAnsiText&) = delete;
    CAnsiText& operator=(const CAnsiText&) = delete;

    const char* Text() const { return m_text; }

private:
    char* m_text;
};

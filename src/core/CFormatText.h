// CFormatText expands a printf-style format and its arguments into text owned
// by the object: on the stack when it is short, from the general heap when it
// is long. Private to the calling thread; no lock. Formats follow the C
// runtime's Windows rules (in a wide format %s takes a wide string).
#pragma once
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

template <typename Char> class CFormatText
{
public:
    CFormatText(const Char* format, va_list args) : m_heap(nullptr), m_length(-1)
    {
        va_list first;
        va_copy(first, args);
        const int n = Print(m_local, kLocal - 1, format, first);
        va_end(first);
        if (n >= 0 && n < int(kLocal))
        {
            m_local[n < int(kLocal) - 1 ? n : kLocal - 1] = 0;
            m_length = n;
            return;
        }
        // Longer than the stack buffer: count, then print into a buffer of
        // exactly that size.
        va_list count;
        va_copy(count, args);
        const int needed = Count(format, count);
        va_end(count);
        if (needed < 0)
            return;
        m_heap = static_cast<Char*>(calloc(size_t(needed) + 1, sizeof(Char)));
        if (!m_heap)
            return;
        const int written = Print(m_heap, size_t(needed), format, args);
        m_length = written < 0 ? -1 : (written < needed ? written : needed);
    }
    ~CFormatText() { free(m_heap); }
    CFormatText(const CFormatText&) = delete;
    CFormatText& operator=(const CFormatText&) = delete;

    // True when format and args expand to at least one character, found out
    // without expanding them: a format without a conversion stands for
    // itself, any other is counted.
    [[nodiscard]] static bool ExpandsToText(const Char* format, va_list args)
    {
        if (!Find(format, Char('%')))
            return format[0] != 0;
        va_list count;
        va_copy(count, args);
        const int n = Count(format, count);
        va_end(count);
        return n > 0;
    }

    // Negative when the format could not be expanded.
    int Length() const { return m_length; }
    const Char* Text() const { return m_heap ? m_heap : m_local; }

private:
    static const size_t kLocal = 512;
    static int Print(char* out, size_t n, const char* f, va_list a)
    {
        return _vsnprintf(out, n, f, a);
    }
    static int Print(wchar_t* out, size_t n, const wchar_t* f, va_list a)
    {
        return _vsnwprintf(out, n, f, a);
    }
    static int Count(const char* f, va_list a) { return _vscprintf(f, a); }
    static int Count(const wchar_t* f, va_list a) { return _vscwprintf(f, a); }
    static const char* Find(const char* s, char c) { return strchr(s, c); }
    static const wchar_t* Find(const wchar_t* s, wchar_t c) { return wcschr(s, c); }

    Char m_local[kLocal];
    Char* m_heap;
    int m_length;
};

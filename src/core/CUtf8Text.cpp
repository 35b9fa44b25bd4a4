/*
 * Each constructor settles which pointer Text gives: the caller's own text when it needs no
 * change, else a record heap block sized by a measuring pass and filled by a second one. A step
 * that fails leaves that pointer null.
 */
#include "CUtf8Text.h"
#include "RecordHeap.h"
#include "Utf8Text.h"
#include <climits>
#include <cstring>
#include <cwchar>

CUtf8Text::CUtf8Text(const wchar_t* text) : m_text(nullptr), m_own(nullptr)
{
    const size_t n = wcslen(text);
    const size_t bytes = utf8text::WideLength(text, n);
    m_own = static_cast<char*>(dlmalloc(bytes + 1));
    if (!m_own)
        return;
    *utf8text::PutWide(m_own, text, n) = 0;
    m_text = m_own;
}

CUtf8Text::CUtf8Text(const char* text, bool isUtf8) : m_text(nullptr), m_own(nullptr)
{
    const size_t n = strlen(text);
    if (isUtf8 ? utf8text::IsWellFormed(text, n) : utf8text::IsAscii(text, n))
    {
        // The caller's buffer is only borrowed and must outlive this object; m_own stays null.
        m_text = text;
        return;
    }
    if (!isUtf8)
    {
        FromAnsi(text, n);
        return;
    }
    m_own = static_cast<char*>(dlmalloc(utf8text::RepairedLength(text, n) + 1));
    if (!m_own)
        return;
    *utf8text::PutRepaired(m_own, text, n) = 0;
    m_text = m_own;
}

void CUtf8Text::FromAnsi(const char* text, size_t n)
{
    // MultiByteToWideChar takes an int length, which a larger size would overflow.
    if (n > size_t(INT_MAX))
        return;
    // The code page's characters as UTF-16 first (at most one unit per byte),
    // then as UTF-8.
    const int units = MultiByteToWideChar(CP_ACP, 0, text, int(n), nullptr, 0);
    if (units <= 0)
        return;
    wchar_t* wide = static_cast<wchar_t*>(dlmalloc(size_t(units) * sizeof(wchar_t)));
    if (!wide)
        return;
    // Given an explicit length the call adds no terminator, so units travels on to the second
    // conversion.
    MultiByteToWideChar(CP_ACP, 0, text, int(n), wide, units);
    m_own = static_cast<char*>(dlmalloc(utf8text::WideLength(wide, size_t(units)) + 1));
    if (m_own)
    {
        *utf8text::PutWide(m_own, wide, size_t(units)) = 0;
        m_text = m_own;
    }
    dlfree(wide);
}

CUtf8Text::~CUtf8Text()
{
    dlfree(m_own);
}

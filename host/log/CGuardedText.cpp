/*
 * Rewrites text so that control characters become visible and a record can't carry the mark of the
 * server's notes. EscapeControls fills the caller's buffer and cuts what doesn't fit. Guard never
 * cuts: it counts the growth first, then either points at the caller's text or fills a block of
 * just the size counted, so its counting and copying passes must apply the same tests.
 */
#include "CGuardedText.h"
#include <cstring>
#include <new>

const char CGuardedText::kNoteMark[] = "TavroHost: ";

namespace
{
const char kMarkWord[] = "TavroHost:"; // the note mark up to its colon
const size_t kMarkWordLength = sizeof kMarkWord - 1;
const char kHex[] = "0123456789abcdef";

bool IsControl(char c)
{
    // Where char is signed, bytes from 0x80 up (UTF-8 text) would be negative and pass for
    // controls without this cast.
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

char* PutEscape(char* p, char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    *p++ = '\\';
    *p++ = 'x';
    *p++ = kHex[u >> 4];
    *p++ = kHex[u & 15];
    return p;
}

bool IsMarkAt(const char* text, size_t length, size_t at)
{
    // Needs at <= length, since the subtraction is unsigned.
    return length - at >= kMarkWordLength && memcmp(text + at, kMarkWord, kMarkWordLength) == 0;
}
} // namespace

size_t CGuardedText::EscapeControls(const char* text, char* out, size_t outSize)
{
    size_t n = 0;
    for (; *text; ++text)
    {
        const size_t need = IsControl(*text) ? 4 : 1;
        // The >= keeps a byte for the NUL: an escape fits an outSize of 5, not of 4.
        if (n + need >= outSize)
            break;
        if (need == 4)
            PutEscape(out + n, *text);
        else
            out[n] = *text;
        n += need;
    }
    out[n] = '\0';
    return n;
}

CGuardedText::CGuardedText() : m_block(nullptr), m_text(nullptr), m_length(0) {}

CGuardedText::~CGuardedText()
{
    delete[] m_block;
}

void CGuardedText::Reset()
{
    delete[] m_block;
    m_block = nullptr;
    m_text = nullptr;
    m_length = 0;
}

bool CGuardedText::Guard(const char* text, size_t length, size_t escapedLength, bool record)
{
    // Frees the last copy, so text must not be this object's own earlier Text(). Unchanged text is
    // only pointed to and has to outlive its use here.
    Reset();
    m_text = text;
    m_length = length;
    if (escapedLength > length)
        escapedLength = length;
    // Most lines change in nothing: count first, copy only when needed.
    size_t extra = 0;
    // One byte becomes four, hence 3 more; the mark's colon below grows alike.
    for (size_t i = 0; i < escapedLength; ++i)
        extra += IsControl(text[i]) ? 3 : 0;
    if (record)
    {
        for (const char* p = text;
             (p = static_cast<const char*>(memchr(p, 'T', length - size_t(p - text)))) != nullptr;
             ++p)
            extra += IsMarkAt(text, length, size_t(p - text)) ? 3 : 0;
    }
    if (!extra)
        return true;
    m_block = new (std::nothrow) char[length + extra];
    if (!m_block)
    {
        m_text = nullptr;
        m_length = 0;
        return false;
    }
    char* out = m_block;
    for (size_t i = 0; i < length; ++i)
    {
        if (i < escapedLength && IsControl(text[i]))
        {
            out = PutEscape(out, text[i]);
        }
        else if (record && text[i] == 'T' && IsMarkAt(text, length, i))
        {
            memcpy(out, kMarkWord, kMarkWordLength - 1);
            out = PutEscape(out + kMarkWordLength - 1, ':');
            // Skips 9 bytes here and 1 in the loop's own step: the mark's 10.
            i += kMarkWordLength - 1;
        }
        else
        {
            *out++ = text[i];
        }
    }
    m_text = m_block;
    m_length = size_t(out - m_block);
    return true;
}

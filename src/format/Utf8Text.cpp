#include "Utf8Text.h"
#include <cstring>

namespace utf8text
{
namespace
{
const uint32_t kReplacementCode = 0xFFFD;

bool IsHigh(uint32_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLow(uint32_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

// The code point at text[i] and how many units it takes (a lone surrogate: U+FFFD, 1).
uint32_t ReadWide(const wchar_t* text, size_t n, size_t i, size_t* units)
{
    const uint32_t u = uint16_t(text[i]);
    *units = 1;
    if (IsHigh(u) && i + 1 < n && IsLow(uint16_t(text[i + 1])))
    {
        *units = 2;
        return 0x10000 + ((u - 0xD800) << 10) + (uint16_t(text[i + 1]) - 0xDC00);
    }
    return IsHigh(u) || IsLow(u) ? kReplacementCode : u;
}

size_t CodeLength(uint32_t c)
{
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

char* PutCode(char* p, uint32_t c)
{
    if (c < 0x80)
        *p++ = char(c);
    else if (c < 0x800)
    {
        *p++ = char(0xC0 | (c >> 6));
        *p++ = char(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        *p++ = char(0xE0 | (c >> 12));
        *p++ = char(0x80 | ((c >> 6) & 0x3F));
        *p++ = char(0x80 | (c & 0x3F));
    }
    else
    {
        *p++ = char(0xF0 | (c >> 18));
        *p++ = char(0x80 | ((c >> 12) & 0x3F));
        *p++ = char(0x80 | ((c >> 6) & 0x3F));
        *p++ = char(0x80 | (c & 0x3F));
    }
    return p;
}

bool InRange(unsigned char b, unsigned char low, unsigned char high)
{
    return b >= low && b <= high;
}

// The JSON escape of an ASCII byte: 1 (itself), 2 (\" \\ \n ...) or 6 (\u00XX).
size_t EscapedAscii(unsigned char b)
{
    if (b == '"' || b == '\\' || b == '\n' || b == '\r' || b == '\t' || b == '\b' || b == '\f')
        return 2;
    return b < 0x20 ? 6 : 1;
}

char* PutEscapedAscii(char* p, unsigned char b)
{
    static const char kHex[] = "0123456789abcdef";
    char short_ = 0;
    switch (b)
    {
        case '"':
            short_ = '"';
            break;
        case '\\':
            short_ = '\\';
            break;
        case '\n':
            short_ = 'n';
            break;
        case '\r':
            short_ = 'r';
            break;
        case '\t':
            short_ = 't';
            break;
        case '\b':
            short_ = 'b';
            break;
        case '\f':
            short_ = 'f';
            break;
        default:
            break;
    }
    if (short_)
    {
        *p++ = '\\';
        *p++ = short_;
    }
    else if (b < 0x20)
    {
        memcpy(p, "\\u00", 4);
        p[4] = kHex[b >> 4];
        p[5] = kHex[b & 0xF];
        p += 6;
    }
    else
        *p++ = char(b);
    return p;
}
// The end of the run from i of ASCII bytes that a JSON string holds as they
// are (no control character, quote or backslash).
size_t PlainRun(const unsigned char* s, size_t i, size_t n)
{
    while (i < n && s[i] >= 0x20 && s[i] < 0x80 && s[i] != '"' && s[i] != '\\')
        ++i;
    return i;
}

// The character at text + i (well-formed, or U+FFFD for an ill-formed
// subpart): its output bytes; *next gets the index behind it.
size_t CharacterBytes(const char* text, size_t i, size_t n, size_t* next)
{
    const int k = Step(reinterpret_cast<const unsigned char*>(text) + i, n - i);
    *next = i + size_t(k > 0 ? k : -k);
    return k > 0 ? size_t(k) : sizeof kReplacement - 1;
}

// Copies that character to out; returns the index behind it.
size_t CopyCharacter(char** out, const char* text, size_t i, size_t n)
{
    const int k = Step(reinterpret_cast<const unsigned char*>(text) + i, n - i);
    if (k > 0)
    {
        memcpy(*out, text + i, size_t(k));
        *out += k;
        return i + size_t(k);
    }
    memcpy(*out, kReplacement, sizeof kReplacement - 1);
    *out += sizeof kReplacement - 1;
    return i + size_t(-k);
}
} // namespace

size_t WideLength(const wchar_t* text, size_t n)
{
    size_t bytes = 0;
    for (size_t i = 0; i < n;)
    {
        size_t units;
        bytes += CodeLength(ReadWide(text, n, i, &units));
        i += units;
    }
    return bytes;
}

char* PutWide(char* out, const wchar_t* text, size_t n)
{
    for (size_t i = 0; i < n;)
    {
        size_t units;
        out = PutCode(out, ReadWide(text, n, i, &units));
        i += units;
    }
    return out;
}

int Step(const unsigned char* s, size_t n)
{
    const unsigned char b = s[0];
    if (b < 0x80)
        return 1;
    // The lead byte gives the length and the range of the second byte
    // (overlong forms, surrogates and code points above U+10FFFF excluded).
    int length;
    unsigned char low = 0x80, high = 0xBF;
    if (InRange(b, 0xC2, 0xDF))
        length = 2;
    else if (InRange(b, 0xE0, 0xEF))
    {
        length = 3;
        if (b == 0xE0)
            low = 0xA0;
        else if (b == 0xED)
            high = 0x9F;
    }
    else if (InRange(b, 0xF0, 0xF4))
    {
        length = 4;
        if (b == 0xF0)
            low = 0x90;
        else if (b == 0xF4)
            high = 0x8F;
    }
    else
        return -1;
    for (int k = 1; k < length; ++k)
    {
        if (size_t(k) >= n || !InRange(s[k], k == 1 ? low : 0x80, k == 1 ? high : 0xBF))
            return -k;
    }
    return length;
}

bool IsAscii(const char* text, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return false;
    return true;
}

bool IsWellFormed(const char* text, size_t n)
{
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < n;)
    {
        const int k = Step(s + i, n - i);
        if (k < 0)
            return false;
        i += size_t(k);
    }
    return true;
}

size_t RepairedLength(const char* text, size_t n)
{
    size_t bytes = 0;
    for (size_t i = 0; i < n;)
        bytes += CharacterBytes(text, i, n, &i);
    return bytes;
}

char* PutRepaired(char* out, const char* text, size_t n)
{
    for (size_t i = 0; i < n;)
        i = CopyCharacter(&out, text, i, n);
    return out;
}

size_t JsonLength(const char* text, size_t n)
{
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    size_t bytes = 0;
    for (size_t i = 0; i < n;)
    {
        const size_t plain = PlainRun(s, i, n);
        bytes += plain - i;
        i = plain;
        if (i >= n)
            break;
        if (s[i] < 0x80)
            bytes += EscapedAscii(s[i++]);
        else
            bytes += CharacterBytes(text, i, n, &i);
    }
    return bytes;
}

char* PutJson(char* out, const char* text, size_t n)
{
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < n;)
    {
        // Most text is runs of bytes that stand as they are: copied at once.
        const size_t plain = PlainRun(s, i, n);
        memcpy(out, text + i, plain - i);
        out += plain - i;
        i = plain;
        if (i >= n)
            break;
        if (s[i] < 0x80)
            out = PutEscapedAscii(out, s[i++]);
        else
            i = CopyCharacter(&out, text, i, n);
    }
    return out;
}
} // namespace utf8text

// ShortBytes: copying and searching the short byte runs of one log line (a
// prefix column, a message, a rendered line) inline, in 4-byte words. Plain
// functions, safe on any thread; they hold nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace shortbytes
{
// Nonzero exactly when one of the four bytes of w is zero.
inline uint32_t HasZeroByte(uint32_t w)
{
    return (w - 0x01010101u) & ~w & 0x80808080u;
}

// Runs up to this long are copied inline; longer ones go to memcpy, which is
// faster once its set-up is paid for.
constexpr size_t kInlineCopy = 256;

// The runtime's copy, kept out of line: inlined, it lets the compiler weigh a
// long run against a short buffer the caller only ever copies a short run from.
[[gnu::noinline]] inline void CopyLong(char* d, const char* s, size_t n)
{
    memcpy(d, s, n);
}

// Copies n bytes from s to d (the two ranges do not overlap). A call into the
// runtime's memcpy costs more than a line's copy itself, so a short run moves
// as 4-byte words, its last word overlapping the one before.
inline void Copy(char* d, const char* s, size_t n)
{
    if (n > kInlineCopy)
    {
        CopyLong(d, s, n);
        return;
    }
    if (n < 4)
    {
        for (size_t i = 0; i < n; ++i)
            d[i] = s[i];
        return;
    }
    uint32_t w;
    for (size_t i = 0; n - i >= 4; i += 4)
    {
        memcpy(&w, s + i, 4);
        memcpy(d + i, &w, 4);
    }
    memcpy(&w, s + n - 4, 4);
    memcpy(d + n - 4, &w, 4);
}

// The length of the NUL-terminated string at s, as strlen gives it. Reads
// aligned 4-byte words once s is aligned: a word never crosses into another
// page, so the bytes it reads behind the NUL are bytes of a page the string
// is in, which can always be read.
inline size_t Length(const char* s)
{
    const char* p = s;
    for (; reinterpret_cast<uintptr_t>(p) & 3u; ++p)
        if (*p == 0)
            return size_t(p - s);
    for (;; p += 4)
    {
        uint32_t w;
        memcpy(&w, p, 4);
        if (HasZeroByte(w))
            break;
    }
    while (*p)
        ++p;
    return size_t(p - s);
}

// The offset of the first NUL among the n bytes at p, or n when there is none.
// Reads those n bytes only, a word at a time while four remain.
inline size_t FindNul(const char* p, size_t n)
{
    size_t i = 0;
    for (; n - i >= 4; i += 4)
    {
        uint32_t w;
        memcpy(&w, p + i, 4);
        if (HasZeroByte(w))
            break;
    }
    for (; i < n; ++i)
        if (p[i] == 0)
            return i;
    return n;
}
} // namespace shortbytes

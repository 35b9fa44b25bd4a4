// The formatter's digit and hex toolbox: writers of literal text, decimal and hex numbers and the
// precise value into a char buffer, and the cells of a dump byte. Plain functions and constant
// tables, safe on any thread; every writer returns the end of what it wrote, and the caller
// provides the room.
#pragma once
#include "ShortBytes.h"
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <windows.h>

namespace digittext
{
// Longest text PutPrecise writes.
constexpr uint32_t kMaxPreciseText = 47;
// Characters of one dump cell: two hex digits and a space.
constexpr uint32_t kCellSize = 3;

inline char* Put(char* p, const char* s, size_t n)
{
    shortbytes::Copy(p, s, n);
    return p + n;
}

// The characters of a string literal, without its NUL.
template <size_t N> inline char* PutLiteral(char* p, const char (&s)[N])
{
    return Put(p, s, N - 1);
}

// printf "%0<width>u" of v, width at most 12 for a 32-bit v, 20 for a 64-bit one. The digit
// buffer is no larger than that: a bound this tight lets the compiler unroll the loops.
template <typename T> inline char* PutDecimal(char* p, T v, int width)
{
    static_assert(sizeof(T) == 4 || sizeof(T) == 8, "32- or 64-bit values");
    char tmp[sizeof(T) == 4 ? 12 : 20];
    int n = 0;
    do
    {
        tmp[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n < width)
        tmp[n++] = '0';
    while (n)
        *p++ = tmp[--n];
    return p;
}

// printf "%0<width>u" of a 32-bit value.
inline char* PutPadded(char* p, uint32_t v, int width)
{
    return PutDecimal(p, v, width);
}

// "YYYY-MM-DD<between>hh:mm:ss" of t (the columns' ' ', ISO 8601's 'T').
inline char* PutDateAndTime(char* p, const SYSTEMTIME& t, char between)
{
    p = PutPadded(p, t.wYear, 4);
    *p++ = '-';
    p = PutPadded(p, t.wMonth, 2);
    *p++ = '-';
    p = PutPadded(p, t.wDay, 2);
    *p++ = between;
    p = PutPadded(p, t.wHour, 2);
    *p++ = ':';
    p = PutPadded(p, t.wMinute, 2);
    *p++ = ':';
    return PutPadded(p, t.wSecond, 2);
}

// printf "%llu".
inline char* PutUnsigned64(char* p, unsigned long long v)
{
    return PutDecimal(p, v, 1);
}

// printf "%d".
inline char* PutSigned(char* p, int32_t v)
{
    uint32_t u = uint32_t(v);
    if (v < 0)
    {
        *p++ = '-';
        u = 0u - u;
    }
    return PutPadded(p, u, 1);
}

constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

// printf "%08x".
inline char* PutHex8(char* p, uint32_t v)
{
    for (int i = 7; i >= 0; --i)
    {
        p[i] = kHexLower[v & 15];
        v >>= 4;
    }
    return p + 8;
}

// printf "%03.6f" of value, at most kMaxPreciseText characters.
char* PutPrecise(char* p, double value);

// The cells and the character column of every dump byte, built at compile time.
struct SDumpCells
{
    char cell[256][kCellSize] = {}; // two uppercase hex digits and a space
    char shown[256] = {};           // the byte when printable in the C locale, else '.'
    constexpr SDumpCells()
    {
        for (int b = 0; b < 256; ++b)
        {
            cell[b][0] = kHexUpper[b >> 4];
            cell[b][1] = kHexUpper[b & 15];
            cell[b][2] = ' ';
            shown[b] = (b >= 0x20 && b <= 0x7E) ? char(b) : '.';
        }
    }
};
inline constexpr SDumpCells kDumpCells{};

// The cell of byte b.
inline char* PutCell(char* p, unsigned char b)
{
    return Put(p, kDumpCells.cell[b], kCellSize);
}
} // namespace digittext

#include "DigitText.h"
#include <cstdio>

namespace
{
using digittext::PutPadded;
using digittext::PutUnsigned64;

// A 128-bit unsigned integer, just enough for m * 10^6 of a 53-bit m.
struct Wide
{
    unsigned long long hi, lo;
    bool Bit(unsigned i) const { return i < 64 ? (lo >> i) & 1 : (hi >> (i - 64)) & 1; }
    // Whether any bit below bit i is set.
    bool AnyBelow(unsigned i) const
    {
        if (i <= 64)
            return i != 0 && (lo & (~0ull >> (64 - i))) != 0;
        return lo != 0 || (hi & (~0ull >> (128 - i))) != 0;
    }
    unsigned long long Shifted(unsigned s) const // s from 1 to 127; result must fit
    {
        return s >= 64 ? hi >> (s - 64) : (lo >> s) | (hi << (64 - s));
    }
};

// "%.6f" of a finite |value| below 2^40, rounded from the exact binary value
// with ties to even as the C runtime's printf does. False outside that range.
bool PutFixed6(char*& out, double value)
{
    unsigned long long bits;
    memcpy(&bits, &value, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const unsigned exponent = unsigned(bits >> 52) & 0x7FF;
    unsigned long long m = bits & ((1ull << 52) - 1);
    if (exponent >= 1023 + 40)
        return false; // 2^40 or more, infinity, NaN
    // value = m * 2^-s with s of at least 13 here.
    unsigned s;
    if (exponent == 0)
        s = 1074;
    else
    {
        m |= 1ull << 52;
        s = 1075 - exponent;
    }
    // q = value * 10^6 rounded to an integer, from P = m * 10^6 < 2^73.
    unsigned long long q = 0;
    if (s <= 100) // otherwise P lies below half of 2^s and q stays 0
    {
        const unsigned long long a = (m >> 32) * 1000000ull; // below 2^41
        const unsigned long long b = (m & 0xFFFFFFFFull) * 1000000ull;
        Wide P;
        P.lo = b + (a << 32);
        P.hi = (a >> 32) + (P.lo < b ? 1 : 0);
        q = P.Shifted(s);
        if (P.Bit(s - 1) && (P.AnyBelow(s - 1) || (q & 1)))
            ++q;
    }
    char* p = out;
    if (negative)
        *p++ = '-';
    p = PutUnsigned64(p, q / 1000000ull);
    *p++ = '.';
    p = PutPadded(p, uint32_t(q % 1000000ull), 6);
    out = p;
    return true;
}
} // namespace

namespace digittext
{
char* PutPrecise(char* p, double value)
{
    // Every value of a precise clock below 34 years takes the fast path.
    if (PutFixed6(p, value))
        return p;
    char tmp[kMaxPreciseText + 1];
    int n = snprintf(tmp, sizeof tmp, "%03.6f", value);
    if (n < 0)
        n = 0;
    if (n > int(kMaxPreciseText))
        n = int(kMaxPreciseText);
    return Put(p, tmp, size_t(n));
}
} // namespace digittext

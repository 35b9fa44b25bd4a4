/*
 * Turns the two key texts into a level and an end packed as one decimal number, so that checking
 * the time is a single integer comparison. Parse gets the end from ParseEnd, HoldsAt packs the
 * current time with the same MinuteOf, and FormatEnd takes the digits apart again. An end of 0
 * stands for none, and m_broken tells a rejected end text from a missing one.
 */
#include "CLevelOverride.h"
#include "CLocalClock.h"
#include <cstdio>
#include <cwchar>

namespace
{
const wchar_t* SkipSpaces(const wchar_t* text)
{
    while (*text == L' ' || *text == L'\t')
        ++text;
    return text;
}

bool IsDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

// Exactly count digits at *text, which moves past them.
bool Digits(const wchar_t*& text, int count, unsigned* value)
{
    unsigned v = 0;
    for (int i = 0; i < count; ++i, ++text)
    {
        if (!IsDigit(*text))
            return false;
        v = v * 10 + unsigned(*text - L'0');
    }
    *value = v;
    return true;
}

bool Expect(const wchar_t*& text, wchar_t c)
{
    if (*text != c)
        return false;
    ++text;
    return true;
}

// "YYYY-MM-DD hh:mm" as YYYYMMDDhhmm; 0 when it is no such local time.
uint64_t ParseEnd(const wchar_t* text)
{
    unsigned year, month, day, hour, minute;
    text = SkipSpaces(text);
    // The terminating NUL matches no digit or separator, so a short text stops the chain before
    // anything past its end is read.
    if (!Digits(text, 4, &year) || !Expect(text, L'-') || !Digits(text, 2, &month) ||
        !Expect(text, L'-') || !Digits(text, 2, &day) || !Expect(text, L' ') ||
        !Digits(text, 2, &hour) || !Expect(text, L':') || !Digits(text, 2, &minute) ||
        *SkipSpaces(text) != L'\0')
        return 0;
    if (!CLocalClock::IsCalendarDate(year, month, day) || hour > 23 || minute > 59)
        return 0;
    SYSTEMTIME t{};
    t.wYear = WORD(year);
    t.wMonth = WORD(month);
    t.wDay = WORD(day);
    t.wHour = WORD(hour);
    t.wMinute = WORD(minute);
    return CLevelOverride::MinuteOf(t);
}
} // namespace

CLevelOverride CLevelOverride::Parse(const wchar_t* level, const wchar_t* until)
{
    CLevelOverride setting;
    if (level)
    {
        // Decimal, with a sign; more digits than any level has count as the highest.
        const wchar_t* text = SkipSpaces(level);
        const bool negative = *text == L'-';
        if (*text == L'-' || *text == L'+')
            ++text;
        unsigned value = 0;
        // The value stops growing once it is above 5, so long input can't overflow: "5999" stays
        // at 59 and is then clamped to 5.
        for (; IsDigit(*text); ++text)
            value = value > kHighestLevel ? value : value * 10 + unsigned(*text - L'0');
        setting.m_level = negative ? 0 : (value > kHighestLevel ? kHighestLevel : value);
    }
    // Without a level the end text is not looked at, so it can't make the setting broken.
    if (setting.m_level && until && *SkipSpaces(until))
    {
        setting.m_end = ParseEnd(until);
        setting.m_broken = setting.m_end == 0;
    }
    return setting;
}

bool CLevelOverride::HoldsAt(const SYSTEMTIME& now) const
{
    return m_level && !m_broken && (!m_end || MinuteOf(now) < m_end);
}

void CLevelOverride::FormatEnd(char (&text)[20]) const
{
    text[0] = '\0';
    if (!m_end)
        return;
    // For 202612241800, dividing by 1000000 gives 202612, and % 100 leaves month 12.
    const uint64_t e = m_end;
    snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", unsigned(e / 100000000),
             unsigned(e / 1000000 % 100), unsigned(e / 10000 % 100), unsigned(e / 100 % 100),
             unsigned(e % 100));
}

// 2026-12-24 18:00 becomes 202612241800, which needs 64 bits. The year comes first, so a later
// time is a greater number.
uint64_t CLevelOverride::MinuteOf(const SYSTEMTIME& t)
{
    return ((uint64_t(t.wYear) * 100 + t.wMonth) * 100 + t.wDay) * 10000 + t.wHour * 100u +
           t.wMinute;
}

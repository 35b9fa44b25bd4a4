#include "CLogNameSet.h"
#include "CLocalClock.h"
#include <shlwapi.h>
#include <climits>
#include <cwchar>

namespace
{
// Windows compares file names without regard to case.
bool SameName(const wchar_t* a, const wchar_t* b, size_t length)
{
    return length == 0 || CompareStringOrdinal(a, int(length), b, int(length), TRUE) == CSTR_EQUAL;
}

bool IsDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

// Reads exactly count digits at text.
bool ReadDigits(const wchar_t* text, size_t count, uint32_t* value)
{
    uint32_t v = 0;
    for (size_t i = 0; i < count; ++i)
    {
        if (!IsDigit(text[i]))
            return false;
        v = v * 10 + uint32_t(text[i] - L'0');
    }
    *value = v;
    return true;
}

// "_YYYY_MM_DD" at text (11 characters).
bool ReadDate(const wchar_t* text, uint32_t* date)
{
    uint32_t year, month, day;
    // Needs 11 readable characters, which Match checks first. The calendar test comes last because
    // it uses all three parsed fields.
    if (text[0] != L'_' || text[5] != L'_' || text[8] != L'_' || !ReadDigits(text + 1, 4, &year) ||
        !ReadDigits(text + 6, 2, &month) || !ReadDigits(text + 9, 2, &day) ||
        !CLocalClock::IsCalendarDate(year, month, day))
        return false;
    *date = year * 10000 + month * 100 + day;
    return true;
}

// "_hh_mm_ss_mmm" at text (13 characters), a time of day.
bool ReadTimeOfDay(const wchar_t* text)
{
    uint32_t hour, minute, second, ms;
    return text[0] == L'_' && text[3] == L'_' && text[6] == L'_' && text[9] == L'_' &&
           ReadDigits(text + 1, 2, &hour) && ReadDigits(text + 4, 2, &minute) &&
           ReadDigits(text + 7, 2, &second) && ReadDigits(text + 10, 3, &ms) && hour < 24 &&
           minute < 60 && second < 60;
}

// "_K" over the whole of text (length characters): the way "%d" writes a
// positive int, so "_01", "_+1" and "_2147483648" are not ours.
bool ReadNumber(const wchar_t* text, size_t length, uint32_t* number)
{
    // Ten digits are enough for INT_MAX, and ten digits can't overflow the 64-bit sum, so the
    // range test can wait until after the loop.
    if (length < 2 || text[0] != L'_' || text[1] == L'0' || length - 1 > 10)
        return false;
    uint64_t v = 0;
    for (size_t i = 1; i < length; ++i)
    {
        if (!IsDigit(text[i]))
            return false;
        v = v * 10 + uint64_t(text[i] - L'0');
    }
    if (v > uint64_t(INT_MAX))
        return false;
    *number = uint32_t(v);
    return true;
}
} // namespace

CLogNameSet::CLogNameSet()
    : m_stemLength(0), m_extensionLength(0), m_stamp(kStampNone), m_set(false)
{
    m_stem[0] = L'\0';
    m_extension[0] = L'\0';
}

bool CLogNameSet::Set(const wchar_t* stem, size_t stemLength, const wchar_t* extension, Stamp stamp)
{
    Clear();
    const size_t extensionLength = extension ? wcsnlen(extension, MAX_PATH) : 0;
    if (!stem || stemLength >= MAX_PATH || extensionLength >= MAX_PATH)
        return false;
    wmemcpy(m_stem, stem, stemLength);
    m_stem[stemLength] = L'\0';
    wmemcpy(m_extension, extension ? extension : L"", extensionLength);
    m_extension[extensionLength] = L'\0';
    m_stemLength = stemLength;
    m_extensionLength = extensionLength;
    m_stamp = stamp;
    m_set = true;
    return true;
}

bool CLogNameSet::Match(const wchar_t* name, Member* member) const
{
    if (!m_set || !name)
        return false;
    const size_t length = wcsnlen(name, MAX_PATH);
    if (length >= MAX_PATH || length < m_stemLength + m_extensionLength)
        return false;
    const wchar_t* extension = name + length - m_extensionLength;
    if (!SameName(name, m_stem, m_stemLength) ||
        !SameName(extension, m_extension, m_extensionLength))
        return false;
    // Between the stem and the extension: [_YYYY_MM_DD[_hh_mm_ss_mmm]][_K].
    const wchar_t* middle = name + m_stemLength;
    size_t middleLength = size_t(extension - middle);
    Member found{0, 0};
    const size_t stampLength = StampLength(m_stamp);
    if (stampLength)
    {
        if (middleLength < stampLength || !ReadDate(middle, &found.date) ||
            (m_stamp == kStampDateTime && !ReadTimeOfDay(middle + 11)))
            return false;
        middle += stampLength;
        middleLength -= stampLength;
    }
    if (middleLength && !ReadNumber(middle, middleLength, &found.number))
        return false;
    if (member)
        *member = found;
    return true;
}

bool CLogNameSet::SetForFile(const wchar_t* fileName, Stamp stamp)
{
    const wchar_t* extension = PathFindExtensionW(fileName);
    const size_t nameLength = size_t(extension - fileName);
    const size_t stampLength = StampLength(stamp);
    // The name must be one of the set it gives: a stamp cut short (a path
    // cut to its limit) or spelled otherwise is no stamp.
    if (stampLength && nameLength > stampLength &&
        Set(fileName, nameLength - stampLength, extension, stamp) && Match(fileName, nullptr))
        return true;
    return Set(fileName, nameLength, extension, kStampNone);
}

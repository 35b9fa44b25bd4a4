/*
 * Splits a dated log path into the text before its day suffix and its extension, then joins both
 * around a later day's suffix. Start has to succeed before Advance or NameSet can; a day of 0
 * marks the object inactive, and a failed Advance sets it too.
 */
#include "CDailyName.h"
#include "CLogPath.h"
#include <shlwapi.h>
#include <cwchar>

namespace
{
const size_t kSuffixLength = 11; // _YYYY_MM_DD
} // namespace

CDailyName::CDailyName() : m_prefixLength(0), m_stemOffset(0), m_day(0)
{
    m_prefix[0] = L'\0';
    m_extension[0] = L'\0';
}

bool CDailyName::Start(const wchar_t* path, const SYSTEMTIME& day)
{
    Stop();
    if (!path)
        return false;
    const size_t length = wcsnlen(path, MAX_PATH);
    if (length >= MAX_PATH)
        return false;
    const wchar_t* name = PathFindFileNameW(path);
    const wchar_t* extension = PathFindExtensionW(name);
    const size_t nameLength = size_t(extension - name);
    wchar_t suffix[16];
    // The length test comes before the comparison, which would otherwise read in front of the
    // name. For app_2024_03_05.log the name part has 14 characters; the last 11 must match, which
    // leaves app.
    if (CLogPath::FormatDaySuffix(day, suffix) != int(kSuffixLength) ||
        nameLength < kSuffixLength ||
        wmemcmp(extension - kSuffixLength, suffix, kSuffixLength) != 0)
        return false;
    m_prefixLength = size_t(extension - kSuffixLength - path);
    m_stemOffset = size_t(name - path);
    wmemcpy(m_prefix, path, m_prefixLength);
    m_prefix[m_prefixLength] = L'\0';
    wcscpy(m_extension, extension);
    m_day = DayOf(day);
    return m_day != 0;
}

bool CDailyName::Advance(const SYSTEMTIME& stamp, wchar_t (&path)[MAX_PATH])
{
    wchar_t suffix[16];
    const size_t extensionLength = wcslen(m_extension);
    // The sum leaves out the NUL, so a total of MAX_PATH is already too long. Failing here leaves
    // path unwritten.
    if (!m_day || CLogPath::FormatDaySuffix(stamp, suffix) != int(kSuffixLength) ||
        m_prefixLength + kSuffixLength + extensionLength >= MAX_PATH)
    {
        Stop();
        return false;
    }
    wmemcpy(path, m_prefix, m_prefixLength);
    wmemcpy(path + m_prefixLength, suffix, kSuffixLength);
    wcscpy(path + m_prefixLength + kSuffixLength, m_extension);
    m_day = DayOf(stamp);
    return true;
}

bool CDailyName::NameSet(CLogNameSet* names) const
{
    // Skips the folder: the set gets the bare stem.
    return m_day &&
           names->Set(m_prefix + m_stemOffset, m_prefixLength - m_stemOffset, m_extension, true);
}

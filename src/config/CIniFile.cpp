#include "CIniFile.h"
#include <cstdio>
#include <cwchar>

namespace
{
const wchar_t kMissing[] = L"\x01"; // a default no file can hold
const DWORD kNumberText = 64;       // longer numbers saturate anyway

bool Blank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

std::string Narrow(const wchar_t* text)
{
    char out[512];
    const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, out, sizeof out, nullptr, nullptr);
    if (n <= 0)
        return std::string();
    out[sizeof out - 1] = 0;
    return out;
}

std::string Decimal(int64_t v)
{
    char text[24];
    snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
    return text;
}
} // namespace

CIniFile::CIniFile(const wchar_t* path, std::vector<std::string>* notes)
    : m_path(path ? path : L""), m_notes(notes)
{
}

bool CIniFile::Exists() const
{
    return !m_path.empty() && GetFileAttributesW(m_path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool CIniFile::Raw(const wchar_t* section, const wchar_t* key, wchar_t* out, DWORD size) const
{
    out[0] = 0;
    if (m_path.empty())
        return false;
    GetPrivateProfileStringW(section, key, kMissing, out, size, m_path.c_str());
    return out[0] && wcscmp(out, kMissing) != 0;
}

bool CIniFile::ParseNumber(const wchar_t* text, int64_t* value, bool* whole)
{
    *value = 0;
    *whole = false;
    const wchar_t* p = text;
    while (Blank(*p))
        ++p;
    const bool negative = *p == L'-';
    if (*p == L'-' || *p == L'+')
        ++p;
    if (*p < L'0' || *p > L'9')
        return false;
    // Counted towards the limit of its sign, so that both ends saturate.
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    uint64_t v = 0;
    for (; *p >= L'0' && *p <= L'9'; ++p)
    {
        const uint64_t digit = uint64_t(*p - L'0');
        v = v > (limit - digit) / 10 ? limit : v * 10 + digit;
    }
    while (Blank(*p))
        ++p;
    *whole = *p == 0;
    *value = negative ? (v > uint64_t(INT64_MAX) ? INT64_MIN : -int64_t(v)) : int64_t(v);
    return true;
}

void CIniFile::Note(const wchar_t* section, const wchar_t* key, const wchar_t* text,
                    const std::string& why) const
{
    if (!m_notes)
        return;
    try
    {
        m_notes->push_back(Narrow(m_path.c_str()) + " [" + Narrow(section) + "] " + Narrow(key) +
                           "=" + Narrow(text) + ": " + why);
    }
    catch (...)
    {
        // no room for the note: the value stands all the same
    }
}

int64_t CIniFile::Number(const wchar_t* section, const wchar_t* key, int64_t def, int64_t low,
                         int64_t high) const
{
    wchar_t text[kNumberText];
    if (!Raw(section, key, text, kNumberText))
        return def;
    int64_t v = 0;
    bool whole = false;
    const bool number = ParseNumber(text, &v, &whole);
    const int64_t used = v < low ? low : (v > high ? high : v);
    if (!number)
        Note(section, key, text, "not a number; " + Decimal(used) + " is used");
    else if (used != v)
        Note(section, key, text,
             "outside " + Decimal(low) + " to " + Decimal(high) + "; " + Decimal(used) +
                 " is used");
    else if (!whole)
        Note(section, key, text, "not a plain number; " + Decimal(used) + " is used");
    return used;
}

int64_t CIniFile::Number(const wchar_t* section, const wchar_t* key, int64_t def, int64_t low,
                         int64_t high, int64_t outside) const
{
    const int64_t v = Number(section, key, def, INT64_MIN, INT64_MAX);
    if (v >= low && v <= high)
        return v;
    wchar_t text[kNumberText];
    if (Raw(section, key, text, kNumberText))
        Note(section, key, text,
             "outside " + Decimal(low) + " to " + Decimal(high) + "; " + Decimal(outside) +
                 " is used");
    return outside;
}

int64_t CIniFile::NumberOrDefault(const wchar_t* section, const wchar_t* key, int64_t def,
                                  int64_t low, int64_t high) const
{
    wchar_t text[kNumberText];
    if (!Raw(section, key, text, kNumberText))
        return def;
    int64_t v = 0;
    bool whole = false;
    if (ParseNumber(text, &v, &whole))
        return Number(section, key, def, low, high);
    const int64_t used = def < low ? low : (def > high ? high : def);
    Note(section, key, text, "not a number; the default " + Decimal(used) + " is used");
    return used;
}

bool CIniFile::Switch(const wchar_t* section, const wchar_t* key, bool def) const
{
    return Number(section, key, def ? 1 : 0, INT64_MIN, INT64_MAX) != 0;
}

void CIniFile::Text(const wchar_t* section, const wchar_t* key, const wchar_t* def, wchar_t* out,
                    DWORD size) const
{
    if (!out || size == 0)
        return;
    if (m_path.empty())
    {
        wcsncpy(out, def, size - 1);
        out[size - 1] = 0;
        return;
    }
    GetPrivateProfileStringW(section, key, def, out, size, m_path.c_str());
}

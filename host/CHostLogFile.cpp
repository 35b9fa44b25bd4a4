#include "CHostLogFile.h"
#include <shlwapi.h>
#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <vector>

CHostLogFile::CHostLogFile(const std::wstring& path, const HostFileLimits& limits)
    : m_path(path), m_limits(limits), m_rollIndex(0), m_dirty(false), m_dirtySince(0),
      m_lastWrite(0), m_users(0)
{
}

bool CHostLogFile::Open(DWORD* error)
{
    m_file.SetCacheOnDemand(true);
    const DWORD limit = m_limits.sizeLimitMiB ? m_limits.sizeLimitMiB : 0xFFFFFFFFu;
    // A file rolls over after the cache load that reaches the limit: with
    // the cache at most an eighth of it, no file passes the limit by more.
    DWORD cache = m_limits.cacheBytes;
    if (m_limits.sizeLimitMiB && cache > (m_limits.sizeLimitMiB << 20) / 8)
        cache = (m_limits.sizeLimitMiB << 20) / 8;
    SetLastError(0);
    if (!m_file.Open(m_path.c_str(), OPEN_ALWAYS, limit, cache))
    {
        *error = GetLastError();
        return false;
    }
    // A file found full moved on to a numbered one: older files may be too many.
    m_rollIndex = m_file.RollIndex();
    if (m_rollIndex > 0)
        DropOldFiles();
    return true;
}

void CHostLogFile::Write(const char* text, DWORD length, ULONGLONG nowMs)
{
    (void)m_file.CachedWrite(text, length); // a failed write loses only this text
    if (!m_dirty)
        m_dirtySince = nowMs;
    m_dirty = true;
    m_lastWrite = nowMs;
    if (m_file.RollIndex() != m_rollIndex)
    {
        m_rollIndex = m_file.RollIndex();
        DropOldFiles();
    }
}

void CHostLogFile::Tick(ULONGLONG nowMs)
{
    if (m_dirty && nowMs - m_dirtySince >= kFlushDelayMs)
        Flush();
    if (!m_dirty && nowMs - m_lastWrite >= kFlushDelayMs)
        (void)m_file.ReturnCache(); // idle: hold no block
}

void CHostLogFile::Flush()
{
    (void)m_file.Flush(); // a load that can't get out stays cached for the next try
    m_dirty = false;
}

void CHostLogFile::Close()
{
    m_file.Close();
    m_dirty = false;
}

void CHostLogFile::DropOldFiles()
{
    if (m_limits.maxFiles == 0 || m_limits.sizeLimitMiB == 0)
        return;
    try
    {
        DropBeyondLimit();
    }
    catch (...)
    {
        // no memory for the listing: the old files stay until the next roll-over
    }
}

void CHostLogFile::DropBeyondLimit()
{
    // name.ext and name_N.ext, N decimal without a leading zero.
    const wchar_t* fileName = PathFindFileNameW(m_path.c_str());
    const std::wstring directory(m_path.c_str(), fileName);
    const wchar_t* extension = PathFindExtensionW(fileName);
    const std::wstring stem(fileName, extension);
    std::vector<int> numbers;
    WIN32_FIND_DATAW entry;
    CFindHandle find(FindFirstFileW((directory + stem + L"*" + extension).c_str(), &entry));
    if (!find)
        return;
    do
    {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        const std::wstring name = entry.cFileName;
        if (_wcsicmp(name.c_str(), fileName) == 0)
        {
            numbers.push_back(0);
            continue;
        }
        const size_t ext = wcslen(extension);
        if (name.size() <= stem.size() + 1 + ext || name[stem.size()] != L'_' ||
            _wcsnicmp(name.c_str(), stem.c_str(), stem.size()) != 0 ||
            _wcsicmp(name.c_str() + name.size() - ext, extension) != 0)
            continue;
        const std::wstring digits =
            name.substr(stem.size() + 1, name.size() - stem.size() - 1 - ext);
        if (digits.empty() || digits.size() > 9 || digits[0] == L'0' ||
            !std::all_of(digits.begin(), digits.end(), [](wchar_t c) { return iswdigit(c); }))
            continue;
        numbers.push_back(_wtoi(digits.c_str()));
    } while (FindNextFileW(find.Get(), &entry));
    if (numbers.size() <= m_limits.maxFiles)
        return;
    std::sort(numbers.begin(), numbers.end());
    const size_t drop = numbers.size() - m_limits.maxFiles;
    for (size_t i = 0; i < drop; ++i)
    {
        if (numbers[i] == m_rollIndex)
            continue; // the file written now stays
        const std::wstring name = numbers[i] == 0
                                      ? std::wstring(fileName)
                                      : stem + L"_" + std::to_wstring(numbers[i]) + extension;
        DeleteFileW((directory + name).c_str());
    }
}

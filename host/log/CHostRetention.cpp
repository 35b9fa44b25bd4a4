#include "CHostRetention.h"
#include "CHandle.h"
#include <shlwapi.h>
#include <algorithm>
#include <vector>

namespace
{
struct OldFile
{
    uint64_t written;
    uint32_t number;
    uint64_t size;
    std::wstring name;
};

uint64_t Ticks(const FILETIME& t)
{
    return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

bool IsNewer(const OldFile& a, const OldFile& b)
{
    if (a.written != b.written)
        return a.written > b.written;
    return a.number > b.number;
}
} // namespace

CHostRetention::CHostRetention() : m_budget(0) {}

bool CHostRetention::Set(const std::wstring& path, uint32_t maxFiles, DWORD sizeLimitMiB)
{
    m_budget = 0;
    m_names.Clear();
    try
    {
        const wchar_t* name = PathFindFileNameW(path.c_str());
        const wchar_t* extension = PathFindExtensionW(name);
        m_folder.assign(path.c_str(), size_t(name - path.c_str()));
        m_stem.assign(name, size_t(extension - name));
        m_extension = extension;
    }
    catch (...)
    {
        return false;
    }
    if (m_folder.empty() || !m_names.Set(m_stem.c_str(), m_stem.size(), m_extension.c_str(), false))
        return false;
    m_budget = uint64_t(maxFiles) * (uint64_t(sizeLimitMiB) << 20);
    return true;
}

std::wstring CHostRetention::PathOf(int index) const
{
    try
    {
        if (!m_names.IsSet())
            return std::wstring();
        return m_folder + m_stem + (index ? L"_" + std::to_wstring(index) : std::wstring()) +
               m_extension;
    }
    catch (...)
    {
        return std::wstring();
    }
}

size_t CHostRetention::Prune(int current) const
{
    if (!m_budget || !m_names.IsSet())
        return 0;
    try
    {
        std::vector<OldFile> files;
        WIN32_FIND_DATAW entry;
        CFindHandle find(FindFirstFileW((m_folder + L"*").c_str(), &entry));
        if (!find)
            return 0;
        do
        {
            CLogNameSet::Member member;
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
                !m_names.Match(entry.cFileName, &member) || int(member.number) == current)
                continue;
            files.push_back(OldFile{Ticks(entry.ftLastWriteTime), member.number,
                                    (uint64_t(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow,
                                    entry.cFileName});
        } while (FindNextFileW(find.Get(), &entry));
        find.Reset();

        std::sort(files.begin(), files.end(), IsNewer);
        // A file stays while the newer ones beside the current hold less than
        // the budget: the file that reaches it is kept too.
        uint64_t newer = 0;
        size_t keep = 0;
        while (keep < files.size() && newer < m_budget)
            newer += files[keep++].size;
        const DWORD start = GetTickCount();
        size_t deleted = 0;
        for (size_t i = keep; i < files.size() && GetTickCount() - start < kDeleteBudgetMs; ++i)
        {
            if (DeleteFileW((m_folder + files[i].name).c_str()))
                ++deleted;
        }
        return deleted;
    }
    catch (...)
    {
        return 0; // no memory for the listing: the next pass tries again
    }
}

#include "CLogRetention.h"
#include "CHandle.h"
#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

namespace
{
uint64_t Ticks(const FILETIME& t)
{
    return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

bool IsOlder(const CLogRetention::SOwnFile& a, const CLogRetention::SOwnFile& b)
{
    if (a.date != b.date)
        return a.date < b.date;
    if (a.written != b.written)
        return a.written < b.written;
    return a.number < b.number;
}

bool SameName(const wchar_t* a, const wchar_t* b)
{
    return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}
} // namespace

std::vector<CLogRetention::SOwnFile> CLogRetention::ListOwnFiles(const std::wstring& folder,
                                                                 const CLogNameSet& names)
{
    std::vector<SOwnFile> files;
    WIN32_FIND_DATAW entry;
    CFindHandle find(FindFirstFileW((folder + L"*").c_str(), &entry));
    if (!find)
        return files;
    do
    {
        CLogNameSet::Member member;
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            !names.Match(entry.cFileName, &member))
            continue;
        files.push_back(SOwnFile{entry.cFileName, member.date, member.number,
                                 Ticks(entry.ftLastWriteTime),
                                 (uint64_t(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow});
    } while (FindNextFileW(find.Get(), &entry));
    return files;
}

size_t CLogRetention::DeleteWithinBudget(const std::wstring& folder,
                                         const std::vector<SOwnFile>& files, size_t from, size_t to)
{
    const DWORD start = GetTickCount();
    size_t deleted = 0;
    std::wstring path = folder;
    for (size_t i = from; i < to && i < files.size() && GetTickCount() - start < kDeleteBudgetMs;
         ++i)
    {
        path.resize(folder.size());
        path += files[i].name;
        if (DeleteFileW(path.c_str()))
            ++deleted;
    }
    return deleted;
}

size_t CLogRetention::Prune(const wchar_t* directory, size_t directoryLength,
                            const CLogNameSet& names, const wchar_t* current) const
{
    if (!m_maxFiles || !names.IsSet() || !directory || directoryLength + 2 >= MAX_PATH)
        return 0;
    try
    {
        const std::wstring folder(directory, directoryLength);
        std::vector<SOwnFile> files = ListOwnFiles(folder, names);
        if (current)
            files.erase(std::remove_if(files.begin(), files.end(),
                                       [current](const SOwnFile& f)
                                       { return SameName(f.name.c_str(), current); }),
                        files.end());
        if (files.size() <= m_maxFiles)
            return 0;
        const size_t surplus = files.size() - m_maxFiles;
        std::partial_sort(files.begin(), files.begin() + surplus, files.end(), IsOlder);
        return DeleteWithinBudget(folder, files, 0, surplus);
    }
    catch (...)
    {
        return 0; // no memory for the listing: the next pass tries again
    }
}

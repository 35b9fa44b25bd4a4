/*
 * Each pass lists the folder afresh, gathers the log's files except the current one, and deletes
 * from the oldest end until the surplus or the time budget is used up. The listing is complete
 * before the first deletion, since the surplus is known only then.
 */
#include "CLogRetention.h"
#include "CHandle.h"
#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

namespace
{
struct OldFile
{
    uint32_t date;
    uint64_t written;
    uint32_t number;
    std::wstring name;
};

uint64_t Ticks(const FILETIME& t)
{
    return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

bool IsOlder(const OldFile& a, const OldFile& b)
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

size_t CLogRetention::Prune(const wchar_t* directory, size_t directoryLength,
                            const CLogNameSet& names, const wchar_t* current) const
{
    // The 2 leaves room for the "*" and a NUL.
    if (!m_maxFiles || !names.IsSet() || !directory || directoryLength + 2 >= MAX_PATH)
        return 0;
    try
    {
        std::wstring path(directory, directoryLength);
        std::vector<OldFile> files;
        WIN32_FIND_DATAW entry;
        CFindHandle find(FindFirstFileW((path + L"*").c_str(), &entry));
        if (!find)
            return 0;
        do
        {
            CLogNameSet::Member member;
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
                !names.Match(entry.cFileName, &member) ||
                (current && SameName(entry.cFileName, current)))
                continue;
            files.push_back(
                OldFile{member.date, Ticks(entry.ftLastWriteTime), member.number, entry.cFileName});
        } while (FindNextFileW(find.Get(), &entry));
        find.Reset();

        // Also keeps the unsigned subtraction below from wrapping. With 12 files and a maximum of
        // 10, surplus is 2.
        if (files.size() <= m_maxFiles)
            return 0;
        const size_t surplus = files.size() - m_maxFiles;
        // Only the surplus oldest files need to be in order; the rest stay unsorted.
        std::partial_sort(files.begin(), files.begin() + surplus, files.end(), IsOlder);
        const DWORD start = GetTickCount();
        size_t deleted = 0;
        // The unsigned difference stays right when the tick count wraps. A file that can't be
        // deleted still uses its turn, so no newer file goes in its place.
        for (size_t i = 0; i < surplus && GetTickCount() - start < kDeleteBudgetMs; ++i)
        {
            path.resize(directoryLength);
            path += files[i].name;
            if (DeleteFileW(path.c_str()))
                ++deleted;
        }
        return deleted;
    }
    catch (...)
    {
        return 0; // no memory for the listing: the next pass tries again
    }
}

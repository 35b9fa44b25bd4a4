/*
 * Decides which old files of one log may go. Set splits the path into folder, stem and extension
 * and works out a budget in bytes; Prune lists the log's files, leaves out the current one, sorts
 * the rest newest first and deletes those past the budget. A budget of 0 stands for "keep all", so
 * a Set that fails also turns deletion off.
 */
#include "CHostRetention.h"
#include <shlwapi.h>
#include <algorithm>
#include <vector>

namespace
{
bool IsNewer(const CLogRetention::SOwnFile& a, const CLogRetention::SOwnFile& b)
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
        // Both calls return pointers into path's own buffer, so the differences below are lengths
        // of its parts.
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
    // Widened before the shift, so that limits of 4096 MiB and more don't overflow 32 bits. Two
    // files of 10 MiB give 20971520 bytes.
    m_budget = uint64_t(maxFiles) * (uint64_t(sizeLimitMiB) << 20);
    return true;
}

std::wstring CHostRetention::PathOf(int index) const
{
    try
    {
        if (!m_names.IsSet())
            return std::wstring();
        // Index 0 gives name.log, index 3 gives name_3.log.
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
        std::vector<CLogRetention::SOwnFile> files = CLogRetention::ListOwnFiles(m_folder, m_names);
        files.erase(std::remove_if(files.begin(), files.end(),
                                   [current](const CLogRetention::SOwnFile& f)
                                   { return int(f.number) == current; }),
                    files.end());
        std::sort(files.begin(), files.end(), IsNewer);
        // A file stays while the newer ones beside the current hold less than
        // the budget: the file that reaches it is kept too.
        uint64_t newer = 0;
        size_t keep = 0;
        // With a budget of 20 MiB and files of 10, 1, 10 and 10 MiB, the sum goes 10, 11, 21:
        // three stay and the fourth is deleted.
        while (keep < files.size() && newer < m_budget)
            newer += files[keep++].size;
        return CLogRetention::DeleteWithinBudget(m_folder, files, keep, files.size());
    }
    catch (...)
    {
        return 0; // no memory for the listing: the next pass tries again
    }
}

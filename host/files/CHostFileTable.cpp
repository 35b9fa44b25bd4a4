/*
 * Turns a client's process and module fields into a file name and shares one open CHostLogFile
 * among the users whose names come out the same. Acquire looks the name up in m_files, opens the
 * file on a miss and counts the user; the lease it returns ends in Release, which takes that user
 * off and drops the entry with the last one. The map owns the files and leases hold bare pointers,
 * so the table must outlive its leases.
 */
#include "CHostFileTable.h"
#include "CUtility.h"
#include <shlwapi.h>
#include <cstring>

namespace
{
// Works on bytes, so a two-byte UTF-8 letter becomes two underscores. The result is never empty
// and never holds a parenthesis, which is what lets FileName use parentheses as its own mark.
std::wstring SafePart(const char* field, size_t fieldSize)
{
    std::wstring out;
    for (size_t i = 0; i < fieldSize && field[i]; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(field[i]);
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_';
        out += keep ? wchar_t(c) : L'_';
    }
    if (out.empty())
        return L"UNKNOWN";
    // Device names match in any case, but only as the whole part: "con" becomes "_con", while
    // "console" stays as it is.
    std::wstring upper;
    for (wchar_t c : out)
        upper += (c >= L'a' && c <= L'z') ? wchar_t(c - 32) : c;
    static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL"};
    bool device = false;
    for (const wchar_t* d : kDevices)
        device = device || upper == d;
    if (upper.size() == 4 &&
        (upper.compare(0, 3, L"COM") == 0 || upper.compare(0, 3, L"LPT") == 0) &&
        upper[3] >= L'0' && upper[3] <= L'9')
        device = true;
    if (device)
        out.insert(out.begin(), L'_');
    return out;
}
} // namespace

CHostFileTable::CHostFileTable(const std::wstring& directory, const HostFileLimits& limits)
    : m_directory(directory), m_limits(limits)
{
}

std::wstring CHostFileTable::FileName(const char* process, size_t processField, const char* module,
                                      size_t moduleField, bool* distinct)
{
    bool changed = false;
    std::wstring processPart = SafePart(process, processField);
    // The server's own files are TavroHost.log and TavroHost_N.log.
    if (processPart.size() >= 9 &&
        CompareStringOrdinal(processPart.c_str(), 9, L"TavroHost", 9, TRUE) == CSTR_EQUAL)
    {
        processPart = L"(" + processPart + L")";
        changed = true;
    }
    std::wstring stem = processPart + L"_" + SafePart(module, moduleField);
    // A stem ending in _<digits> would be a numbered file of the shorter name.
    const size_t last = stem.rfind(L'_');
    if (last != std::wstring::npos && last + 1 < stem.size() &&
        stem.find_first_not_of(L"0123456789", last + 1) == std::wstring::npos)
    {
        // Process "app" with module "12" gives the stem app_12, which becomes app_(12).
        stem.insert(last + 1, L"(");
        stem += L")";
        changed = true;
    }
    if (distinct)
        *distinct = changed;
    return stem + L".log";
}

CHostFileLease CHostFileTable::Acquire(const char* process, size_t processField, const char* module,
                                       size_t moduleField, DWORD* error)
{
    *error = ERROR_NOT_ENOUGH_MEMORY;
    try
    {
        const std::wstring name = FileName(process, processField, module, moduleField, nullptr);
        auto it = m_files.find(name);
        if (it == m_files.end())
        {
            const std::wstring path = m_directory + L"\\" + name;
            *error = ERROR_FILENAME_EXCED_RANGE;
            // MAX_PATH counts the terminating NUL, so the longest path accepted has 259
            // characters.
            if (path.size() >= MAX_PATH)
                return CHostFileLease();
            if (!CUtility::CreateDirectories(m_directory.c_str()))
            {
                *error = GetLastError();
                return CHostFileLease();
            }
            std::unique_ptr<CHostLogFile> file(new CHostLogFile(path, m_limits));
            if (!file->Open(error))
                return CHostFileLease();
            // Entered only once it is open: a failed open leaves no entry, and the next Acquire of
            // the name tries again.
            it = m_files.emplace(name, std::move(file)).first;
        }
        ++it->second->m_users;
        return CHostFileLease(this, it->second.get());
    }
    catch (...)
    {
        return CHostFileLease();
    }
}

void CHostFileTable::Release(CHostLogFile* file)
{
    // Others still hold the file: the cached text goes out now instead of waiting for the timed
    // flush.
    if (--file->m_users > 0)
    {
        file->Flush();
        return;
    }
    file->Close();
    // The table's key is the file's name.
    const auto it = m_files.find(PathFindFileNameW(file->Path().c_str()));
    // Erasing the entry destroys the CHostLogFile, so file is not to be used after this.
    if (it != m_files.end() && it->second.get() == file)
        m_files.erase(it);
}

void CHostFileTable::Tick(ULONGLONG nowMs)
{
    for (auto& entry : m_files)
        entry.second->Tick(nowMs);
}

void CHostFileTable::Flush()
{
    for (auto& entry : m_files)
        entry.second->Flush();
}

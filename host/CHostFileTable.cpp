/*
 * Keeps one open log file per cleaned-up process and module name and counts who uses it. Acquire
 * looks the name up, opens the file when the map has none and adds a user; Release takes one off
 * and, at zero, closes the file and erases the entry. A successful Acquire needs exactly one
 * Release, as the count alone decides how long the returned pointer lives.
 */
#include "CHostFileTable.h"
#include "CUtility.h"
#include "CLocks.h"
#include <cstring>

namespace
{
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
    // Device names are compared in capitals, but out keeps its own case: "nul" comes back as
    // "_nul".
    std::wstring upper;
    for (wchar_t c : out)
        upper += (c >= L'a' && c <= L'z') ? wchar_t(c - 32) : c;
    static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL"};
    bool device = false;
    for (const wchar_t* d : kDevices)
        device = device || upper == d;
    // Exactly four characters: "COM1" gets the underscore, "COM10" does not.
    if (upper.size() == 4 &&
        (upper.compare(0, 3, L"COM") == 0 || upper.compare(0, 3, L"LPT") == 0) &&
        upper[3] >= L'0' && upper[3] <= L'9')
        device = true;
    if (device)
        out.insert(out.begin(), L'_');
    return out;
}
} // namespace

CHostFileTable::CHostFileTable(const wchar_t* directory, DWORD cacheBytes)
    : m_directory(directory), m_cacheBytes(cacheBytes)
{
}

std::wstring CHostFileTable::FileName(const char* process, size_t processField, const char* module,
                                      size_t moduleField)
{
    return SafePart(process, processField) + L"_" + SafePart(module, moduleField) + L".log";
}

CHostLogFile* CHostFileTable::Acquire(const char* process, size_t processField, const char* module,
                                      size_t moduleField)
{
    const std::wstring name = FileName(process, processField, module, moduleField);
    try
    {
        CLocks hold(m_lock);
        auto it = m_files.find(name);
        if (it == m_files.end())
        {
            const std::wstring path = m_directory + L"\\" + name;
            // The terminating NUL needs a place too, so 259 characters is the longest path taken.
            if (path.size() >= MAX_PATH || !CUtility::CreateDirectories(m_directory.c_str()))
                return nullptr;
            std::unique_ptr<CHostLogFile> file(new CHostLogFile(path));
            if (!file->Open(m_cacheBytes))
                return nullptr;
            // Only an opened file enters the map, so after a failure the next Acquire tries
            // afresh.
            it = m_files.emplace(name, std::move(file)).first;
        }
        ++it->second->m_users;
        return it->second.get();
    }
    catch (...)
    {
        return nullptr;
    }
}

void CHostFileTable::Release(CHostLogFile* file)
{
    if (!file)
        return;
    CLocks hold(m_lock);
    if (--file->m_users > 0)
    {
        file->Flush();
        return;
    }
    file->Close();
    // The caller has only the pointer, so the map is searched by value; erasing deletes the file
    // object.
    for (auto it = m_files.begin(); it != m_files.end(); ++it)
        if (it->second.get() == file)
        {
            m_files.erase(it);
            break;
        }
}

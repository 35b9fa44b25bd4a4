/*
 * Claims a directory of its own by trying numbered names until CreateDirectoryW succeeds, and
 * records each folder made inside it. The destructor empties those folders before the directory
 * itself, because RemoveDirectoryW removes only an empty one.
 */
#include "CTempDir.h"
#include <windows.h>
#include <cwchar>

namespace
{
// Deletes the files in folder, then folder.
void RemoveFolder(const std::wstring& folder)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE)
    {
        do
        {
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileW((folder + L"\\" + data.cFileName).c_str());
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}
} // namespace

CTempDir::CTempDir()
{
    wchar_t base[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, base);
    // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small; in
    // both cases m_path stays empty and IsValid gives false.
    if (!n || n >= MAX_PATH)
        return;
    for (unsigned attempt = 0; attempt < 100; ++attempt)
    {
        wchar_t dir[MAX_PATH];
        _snwprintf(dir, MAX_PATH, L"%stavro-bench-%lu-%u", base, GetCurrentProcessId(), attempt);
        dir[MAX_PATH - 1] = 0;
        // A name that exists already fails here and the next number is tried, so what another
        // process left behind is not mixed in.
        if (CreateDirectoryW(dir, nullptr))
        {
            m_path = dir;
            return;
        }
    }
}

CTempDir::~CTempDir()
{
    for (const std::wstring& folder : m_folders)
        RemoveFolder(folder);
    if (!m_path.empty())
        RemoveFolder(m_path);
}

std::wstring CTempDir::File(const std::wstring& name) const
{
    return m_path + L"\\" + name;
}

std::wstring CTempDir::Folder(const std::wstring& name)
{
    const std::wstring folder = File(name);
    if (m_path.empty() || !CreateDirectoryW(folder.c_str(), nullptr))
        return std::wstring();
    m_folders.push_back(folder);
    return folder;
}

#include "CTempDir.h"
#include <windows.h>
#include <cwchar>

CTempDir::CTempDir()
{
    wchar_t base[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, base);
    if (!n || n >= MAX_PATH)
        return;
    for (unsigned attempt = 0; attempt < 100; ++attempt)
    {
        wchar_t dir[MAX_PATH];
        _snwprintf(dir, MAX_PATH, L"%stavro-bench-%lu-%u", base, GetCurrentProcessId(), attempt);
        dir[MAX_PATH - 1] = 0;
        if (CreateDirectoryW(dir, nullptr))
        {
            m_path = dir;
            return;
        }
    }
}

CTempDir::~CTempDir()
{
    if (m_path.empty())
        return;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((m_path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE)
    {
        do
        {
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileW(File(data.cFileName).c_str());
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(m_path.c_str());
}

std::wstring CTempDir::File(const std::wstring& name) const
{
    return m_path + L"\\" + name;
}

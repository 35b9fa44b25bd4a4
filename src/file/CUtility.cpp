#include "CUtility.h"
#include <shlwapi.h>
#include <cwchar>

namespace
{
bool IsDirectory(const wchar_t* path)
{
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
} // namespace

CUtility::~CUtility() = default;

int CUtility::CreateDirectories(const wchar_t* directory)
{
    if (!directory || !*directory)
        return 0;
    const size_t length = wcsnlen(directory, MAX_PATH);
    if (length >= MAX_PATH)
        return 0;
    if (IsDirectory(directory) || PathIsRootW(directory))
        return 1;
    // Something that is not a directory already holds the name.
    if (PathFileExistsW(directory))
        return 0;

    wchar_t parent[MAX_PATH];
    wmemcpy(parent, directory, length + 1);
    PathRemoveBackslashW(parent);
    if (!PathRemoveFileSpecW(parent))
        return 0;
    if (!CreateDirectories(parent))
        return 0;

    if (CreateDirectoryW(directory, nullptr))
        return 1;
    // Another process may have created it meanwhile; a file of that name
    // doesn't count.
    return GetLastError() == ERROR_ALREADY_EXISTS && IsDirectory(directory) ? 1 : 0;
}

#include "CLogPath.h"
#include "CUtility.h"
#include <shlwapi.h>
#include <cwchar>

namespace
{
// Room for a module directory and an input path side by side before the
// result is cut to MAX_PATH - 1 characters.
constexpr size_t kWorkChars = 3 * MAX_PATH;

// Appends count characters of text, keeping the NUL; what doesn't fit is cut.
void Append(wchar_t (&buffer)[kWorkChars], size_t& length, const wchar_t* text, size_t count)
{
    const size_t room = kWorkChars - 1 - length;
    if (count > room)
        count = room;
    wmemcpy(buffer + length, text, count);
    length += count;
    buffer[length] = L'\0';
}

void Append(wchar_t (&buffer)[kWorkChars], size_t& length, const wchar_t* text)
{
    Append(buffer, length, text, wcslen(text));
}

// Creates a missing directory below an existing or creatable parent. The
// outcome isn't examined: a directory that is still missing makes the log
// file's open fail.
void EnsureDirectory(const wchar_t* directory)
{
    if (!*directory || PathFileExistsW(directory) || PathIsRootW(directory))
        return;
    wchar_t parent[MAX_PATH];
    wcsncpy(parent, directory, MAX_PATH - 1);
    parent[MAX_PATH - 1] = L'\0';
    PathRemoveBackslashW(parent);
    if (PathRemoveFileSpecW(parent) && CUtility::CreateDirectories(parent))
        CreateDirectoryW(directory, nullptr);
}
} // namespace

int CLogPath::FormatDaySuffix(const SYSTEMTIME& day, wchar_t (&suffix)[16])
{
    const int n = swprintf(suffix, 16, L"_%04d_%02d_%02d", day.wYear, day.wMonth, day.wDay);
    if (n < 0)
        suffix[0] = L'\0';
    return n < 0 ? 0 : n;
}

wchar_t* CLogPath::ResolveLogPath(const wchar_t* inputPath, DWORD fileFlags,
                                  const wchar_t* moduleDirectory, wchar_t (&resolved)[MAX_PATH],
                                  const SYSTEMTIME* now, bool* namedForDay, bool* namedForTime)
{
    if (namedForDay)
        *namedForDay = false;
    if (namedForTime)
        *namedForTime = false;
    if (!inputPath || !moduleDirectory)
        return nullptr;
    const size_t inputLength = wcsnlen(inputPath, MAX_PATH);
    const size_t moduleLength = wcsnlen(moduleDirectory, MAX_PATH);
    if (inputLength >= MAX_PATH || moduleLength >= MAX_PATH)
        return nullptr;

    // Working copy: backslashes only, one trailing backslash dropped.
    wchar_t work[MAX_PATH];
    for (size_t i = 0; i < inputLength; ++i)
        work[i] = inputPath[i] == L'/' ? L'\\' : inputPath[i];
    size_t workLength = inputLength;
    work[workLength] = L'\0';
    if (workLength && work[workLength - 1] == L'\\')
        work[--workLength] = L'\0';

    // Name and extension come from the file-name part alone, so a dot in a
    // folder name ("logs.d/app") is never taken for the extension.
    const wchar_t* fileName = PathFindFileNameW(work);
    const wchar_t* extension = PathFindExtensionW(fileName);
    const size_t nameLength = static_cast<size_t>(extension - fileName);
    if (!*extension)
        extension = L".log";

    wchar_t directory[kWorkChars];
    size_t directoryLength = 0;
    directory[0] = L'\0';
    const bool relative = PathIsRelativeW(work) != FALSE;
    if (relative)
    {
        Append(directory, directoryLength, moduleDirectory, moduleLength);
        const wchar_t* lastSeparator = wcsrchr(work, L'\\');
        if (lastSeparator)
        {
            Append(directory, directoryLength, L"\\");
            Append(directory, directoryLength, work, static_cast<size_t>(lastSeparator - work));
        }
        else
        {
            Append(directory, directoryLength, L"\\Log");
        }
    }
    else
    {
        Append(directory, directoryLength, work, workLength);
    }

    // "." and ".." are resolved while the directory fits the helper's buffer.
    if (directoryLength < MAX_PATH)
    {
        wchar_t canonical[MAX_PATH];
        if (PathCanonicalizeW(canonical, directory))
        {
            directoryLength = 0;
            Append(directory, directoryLength, canonical);
        }
    }
    if (!relative)
    {
        PathRemoveFileSpecW(directory);
        directoryLength = wcslen(directory);
    }
    // A directory too long to name can't be created; the open fails later.
    if (directoryLength < MAX_PATH)
        EnsureDirectory(directory);

    wchar_t suffix[48] = L"";
    if (relative && (fileFlags & (kFlagDateTime | kFlagDate)))
    {
        SYSTEMTIME local;
        if (!now)
        {
            GetLocalTime(&local);
            now = &local;
        }
        if (fileFlags & kFlagDateTime)
        {
            swprintf(suffix, 48, L"_%04d_%02d_%02d_%02d_%02d_%02d_%03d", now->wYear, now->wMonth,
                     now->wDay, now->wHour, now->wMinute, now->wSecond, now->wMilliseconds);
            if (namedForTime)
                *namedForTime = true;
        }
        else
        {
            wchar_t day[16];
            FormatDaySuffix(*now, day);
            wcscpy(suffix, day);
            if (namedForDay)
                *namedForDay = true;
        }
    }

    wchar_t full[kWorkChars];
    size_t fullLength = 0;
    full[0] = L'\0';
    Append(full, fullLength, directory, directoryLength);
    if (!fullLength || full[fullLength - 1] != L'\\')
        Append(full, fullLength, L"\\");
    Append(full, fullLength, fileName, nameLength);
    Append(full, fullLength, suffix);
    Append(full, fullLength, extension);

    const size_t keep = fullLength < MAX_PATH ? fullLength : MAX_PATH - 1;
    wmemcpy(resolved, full, keep);
    resolved[keep] = L'\0';
    return resolved;
}

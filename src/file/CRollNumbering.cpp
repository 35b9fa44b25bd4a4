#include "CRollNumbering.h"
#include "CLocks.h"
#include <shlwapi.h>
#include <cstdlib>
#include <cwchar>

namespace
{
// Copies text of length characters into a MAX_PATH buffer; false when it
// doesn't fit with its NUL.
bool CopyBounded(wchar_t (&destination)[MAX_PATH], const wchar_t* text, size_t length)
{
    if (length >= MAX_PATH)
        return false;
    wmemcpy(destination, text, length);
    destination[length] = L'\0';
    return true;
}
} // namespace

CRollNumbering::CRollNumbering()
{
    m_fullPath[0] = L'\0';
    m_fileName[0] = L'\0';
}

bool CRollNumbering::SetPath(const wchar_t* path)
{
    {
        // A longer path would name another file once cut.
        CLocks pathHold(m_pathLock);
        if (!CopyBounded(m_fullPath, path, wcsnlen(path, MAX_PATH)))
        {
            m_fullPath[0] = L'\0';
            m_fileName[0] = L'\0';
            return false;
        }
    }
    const wchar_t* fileName = PathFindFileNameW(m_fullPath);
    CopyBounded(m_fileName, fileName, wcslen(fileName));
    return true;
}

int CRollNumbering::CopyPath(wchar_t* destination, size_t destinationChars) const
{
    CLocks hold(m_pathLock);
    const size_t length = wcslen(m_fullPath);
    if (!destination || destinationChars <= length)
        return 0;
    wmemcpy(destination, m_fullPath, length + 1);
    return 1;
}

CFileHandle CRollNumbering::OpenPath(const wchar_t* path, DWORD creationDisposition, DWORD share)
{
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof(attributes);
    attributes.lpSecurityDescriptor = nullptr;
    attributes.bInheritHandle = FALSE;
    return CFileHandle(CreateFileW(path, GENERIC_READ | GENERIC_WRITE, share, &attributes,
                                   creationDisposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

CFileHandle CRollNumbering::OpenNumbered(int index, bool append, uint64_t* size) const
{
    *size = 0;
    wchar_t name[MAX_PATH];
    if (!BuildName(index, name))
        return CFileHandle();
    if (!append)
        return OpenPath(name, CREATE_ALWAYS, FILE_SHARE_READ);
    CFileHandle file = OpenPath(name, OPEN_ALWAYS, FILE_SHARE_READ | FILE_SHARE_WRITE);
    LARGE_INTEGER real{};
    if (file && !GetFileSizeEx(file.Get(), &real))
        return CFileHandle();
    *size = static_cast<uint64_t>(real.QuadPart);
    return file;
}

bool CRollNumbering::IsWrittenNow(int index) const
{
    wchar_t name[MAX_PATH];
    if (!BuildName(index, name))
        return false;
    // Refusing to share writing fails while any handle writes the file.
    CFileHandle probe(CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    return !probe && GetLastError() == ERROR_SHARING_VIOLATION;
}

// The path with the file-name part replaced.
bool CRollNumbering::BuildName(int index, wchar_t (&name)[MAX_PATH]) const
{
    const wchar_t* fileName = PathFindFileNameW(m_fullPath);
    const size_t directoryLength = static_cast<size_t>(fileName - m_fullPath);
    const wchar_t* extension = PathFindExtensionW(m_fileName);
    const size_t stemLength = static_cast<size_t>(extension - m_fileName);
    wchar_t number[16];
    const int numberLength = swprintf(number, 16, L"_%d", index);
    if (numberLength <= 0)
        return false;
    const size_t total =
        directoryLength + stemLength + static_cast<size_t>(numberLength) + wcslen(extension);
    if (total >= MAX_PATH)
        return false;
    wchar_t* out = name;
    out = wmemcpy(out, m_fullPath, directoryLength) + directoryLength;
    out = wmemcpy(out, m_fileName, stemLength) + stemLength;
    out = wmemcpy(out, number, static_cast<size_t>(numberLength)) + numberLength;
    wcscpy(out, extension);
    return true;
}

int CRollNumbering::HighestIndexInDirectory() const
{
    // Base: the name without its extension and an underscore, app_ for app.log.
    const wchar_t* extension = PathFindExtensionW(m_fileName);
    const size_t stemLength = static_cast<size_t>(extension - m_fileName);
    wchar_t base[MAX_PATH + 1];
    wmemcpy(base, m_fileName, stemLength);
    base[stemLength] = L'_';
    base[stemLength + 1] = L'\0';

    const wchar_t* fileName = PathFindFileNameW(m_fullPath);
    const size_t directoryLength = static_cast<size_t>(fileName - m_fullPath);
    wchar_t pattern[MAX_PATH];
    if (directoryLength + 4 >= MAX_PATH)
        return 0;
    wmemcpy(pattern, m_fullPath, directoryLength);
    wcscpy(pattern + directoryLength, L"*.*");

    WIN32_FIND_DATAW entry;
    CFindHandle find(FindFirstFileW(pattern, &entry));
    if (!find)
        return 0;
    int highest = 0;
    do
    {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        // The base may stand anywhere in the name, whatever the extension.
        const wchar_t* hit = wcsstr(entry.cFileName, base);
        if (!hit)
            continue;
        const int value = _wtoi(hit + stemLength + 1);
        if (value > highest)
            highest = value;
    } while (FindNextFileW(find.Get(), &entry));
    return highest;
}

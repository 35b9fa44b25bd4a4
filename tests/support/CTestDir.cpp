/*
 * Creates a uniquely named directory for a test and deletes it when the object ends. The
 * constructor sets m_path only on success, and Valid and the destructor both go by whether it is
 * empty. RemoveTree deletes through Win32 calls, while RemoveNatively hands the job to
 * CUnixMount's shell helper. The static helpers share no state with the object and take full
 * paths.
 */
#include "CTestDir.h"
#include "CUnixMount.h"
#include <algorithm>
#include <atomic>

CTestDir::CTestDir(const std::wstring& parent)
{
    // Shared by all instances, so two directories made by one process in the same tick still get
    // different names.
    static std::atomic<unsigned> counter{0};
    std::wstring base = parent;
    if (base.empty())
    {
        wchar_t temp[MAX_PATH];
        const DWORD length = GetTempPathW(MAX_PATH, temp);
        // GetTempPathW returns 0 on failure and the needed size when the buffer is too small; both
        // leave the object invalid.
        if (!length || length >= MAX_PATH)
            return;
        base.assign(temp, length);
    }
    if (!base.empty() && base.back() == L'\\')
        base.pop_back();
    const std::wstring path = base + L"\\tavro_test_" + std::to_wstring(GetCurrentProcessId()) +
                              L"_" + std::to_wstring(counter++) + L"_" +
                              std::to_wstring(GetTickCount());
    // Creates the last level only, so the base must exist already. An existing directory makes the
    // call fail, so the destructor can't delete one this object didn't make.
    if (CreateDirectoryW(path.c_str(), nullptr))
        m_path = path;
}

CTestDir::CTestDir(Where where)
    : CTestDir(where == Where::UnixTmp ? std::wstring(L"Z:\\tmp") : std::wstring())
{
}

CTestDir::~CTestDir()
{
    if (!m_path.empty())
        RemoveTree(m_path);
}

std::string CTestDir::UnixPath() const
{
    return CUnixMount::ToUnix(m_path);
}

bool CTestDir::RemoveNatively() const
{
    const std::string unixPath = UnixPath();
    return !unixPath.empty() && CUnixMount::RunHelper("rmtree " + unixPath) == 0;
}

bool CTestDir::WriteAll(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // Empty content needs no write, as CREATE_ALWAYS has already truncated the file. A short write
    // counts as failure.
    const BOOL ok =
        bytes.empty() || (WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
                          written == bytes.size());
    CloseHandle(file);
    return ok != FALSE;
}

std::string CTestDir::ReadAll(const std::wstring& path)
{
    std::string bytes;
    // Sharing write access lets a test read a file that is still open for writing elsewhere.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got)
        bytes.append(chunk, got);
    CloseHandle(file);
    return bytes;
}

int64_t CTestDir::SizeOf(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return -1;
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 5
    // give 4294967301.
    return (int64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool CTestDir::IsDirectory(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so the directory bit alone would report a missing
    // path as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void CTestDir::RemoveTree(const std::wstring& path)
{
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE)
    {
        do
        {
            const std::wstring name = entry.cFileName;
            // Following "." would recurse without end, and ".." would delete the parent's
            // contents.
            if (name == L"." || name == L"..")
                continue;
            const std::wstring child = path + L"\\" + name;
            // DeleteFileW refuses read-only files. The test below still works because entry keeps
            // the attributes as they were found.
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(child);
            else
                DeleteFileW(child.c_str());
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    // Succeeds only on an empty directory, hence after the children.
    RemoveDirectoryW(path.c_str());
}

std::vector<std::wstring> CTestDir::FileNames(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do
    {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(entry.cFileName);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    // The order of enumeration depends on the file system.
    std::sort(names.begin(), names.end());
    return names;
}

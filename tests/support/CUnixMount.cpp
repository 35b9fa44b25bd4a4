/*
 * Mounts a file system for a test by running a shell script through Wine, and unmounts it in the
 * destructor if the mount succeeded. RunHelper starts the script and learns its result from a
 * status file, whose path is passed as the last argument. ToWindows and ToUnix translate between
 * the two views of that path.
 */
#include "CUnixMount.h"
#include <windows.h>
#include <atomic>
#include <vector>

namespace
{
std::atomic<unsigned> g_counter{0};

std::string UniqueTmpName(const char* kind)
{
    return std::string("/tmp/tavro_") + kind + "_" + std::to_string(GetCurrentProcessId()) + "_" +
           std::to_string(g_counter++) + "_" + std::to_string(GetTickCount());
}
} // namespace

std::wstring CUnixMount::ToWindows(const std::string& unixPath)
{
    std::wstring path = L"Z:";
    // The cast through unsigned char stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
    for (char c : unixPath)
        path += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
    return path;
}

std::string CUnixMount::ToUnix(const std::wstring& windowsPath)
{
    // At least one character must follow the drive, so "Z:" alone gives an empty string, while
    // "Z:\tmp\a" gives "/tmp/a".
    if (windowsPath.size() < 3 || (windowsPath[0] != L'Z' && windowsPath[0] != L'z') ||
        windowsPath[1] != L':')
        return std::string();
    std::string path;
    for (size_t i = 2; i < windowsPath.size(); ++i)
        path += windowsPath[i] == L'\\' ? '/' : static_cast<char>(windowsPath[i]);
    return path;
}

int CUnixMount::RunHelper(const std::string& arguments)
{
    // Wine maps / to Z: unless the prefix was set up otherwise.
    if (GetFileAttributesW(L"Z:\\bin\\sh") == INVALID_FILE_ATTRIBUTES)
        return -1;
    const std::string status = UniqueTmpName("status");
    const std::string command =
        std::string("/bin/sh ") + TAVRO_FILE_UNIX_HELPER + " " + arguments + " " + status;
    // CreateProcessW may modify the command line, so it gets a writable, null-terminated copy.
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return -1;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    // A native child gives Wine no exit code to wait for: poll its status file.
    const std::wstring statusPath = ToWindows(status);
    // 300 tries with 100 ms between them wait about 30 seconds before giving up with -1.
    for (int i = 0; i < 300; ++i)
    {
        HANDLE file = CreateFileW(statusPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
        {
            // Zeroed and filled with at most 15 bytes, so the text atoi reads is always
            // terminated.
            char text[16] = {};
            DWORD got = 0;
            ReadFile(file, text, sizeof(text) - 1, &got, nullptr);
            CloseHandle(file);
            DeleteFileW(statusPath.c_str());
            return atoi(text);
        }
        Sleep(100);
    }
    return -1;
}

CUnixMount::CUnixMount(const std::string& options)
{
    m_unixPath = UniqueTmpName("mnt");
    m_winPath = ToWindows(m_unixPath);
    // Any other result, -1 included, leaves m_mounted false and the destructor runs no umount.
    m_mounted = RunHelper("mount " + m_unixPath + " " + options) == 0;
}

CUnixMount::~CUnixMount()
{
    if (m_mounted)
        RunHelper("umount " + m_unixPath);
}

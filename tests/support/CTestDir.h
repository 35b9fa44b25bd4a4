// CTestDir owns a fresh, uniquely named directory for one test or benchmark run and removes it
// with everything below it at the end; its static helpers read, write and list files. Used by
// the thread that made it only.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>

class CTestDir
{
public:
    // Where a new directory is made: in the temp folder, or in /tmp through Wine's Z: drive,
    // where a native shell reaches it as well (UnixPath, RemoveNatively).
    enum class Where
    {
        TempFolder,
        UnixTmp
    };

    // A new directory in the temp folder, or below parent when one is given; Valid() is false
    // when it can't be made.
    explicit CTestDir(const std::wstring& parent = std::wstring());
    explicit CTestDir(Where where);
    ~CTestDir();
    CTestDir(const CTestDir&) = delete;
    CTestDir& operator=(const CTestDir&) = delete;

    bool Valid() const { return !m_path.empty(); }
    const std::wstring& Path() const { return m_path; }
    std::wstring operator/(const std::wstring& name) const { return m_path + L"\\" + name; }
    // The directory's Unix path; empty when it is not on Z:.
    std::string UnixPath() const;
    // Removes the directory and everything in it through the native shell, open files
    // included; false when the shell can't be run or the directory is not on Z:.
    bool RemoveNatively() const;

    static bool WriteAll(const std::wstring& path, const std::string& bytes);
    // The file's bytes; empty when it can't be read.
    static std::string ReadAll(const std::wstring& path);
    // -1 when the file doesn't exist.
    static int64_t SizeOf(const std::wstring& path);
    static bool IsDirectory(const std::wstring& path);
    // The names of the files (not folders) in folder, sorted.
    static std::vector<std::wstring> FileNames(const std::wstring& folder);
    // Removes path and everything below it, read-only files included.
    static void RemoveTree(const std::wstring& path);

private:
    std::wstring m_path;
};

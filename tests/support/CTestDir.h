// CTestDir owns a fresh, uniquely named directory for one test and removes it
// with everything below it at the end. Used by the test's own thread only.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>

class CTestDir
{
public:
    // A new directory in the temp folder, or below parent when one is given.
    explicit CTestDir(const std::wstring& parent = std::wstring());
    ~CTestDir();
    CTestDir(const CTestDir&) = delete;
    CTestDir& operator=(const CTestDir&) = delete;

    bool Valid() const { return !m_path.empty(); }
    const std::wstring& Path() const { return m_path; }
    std::wstring operator/(const std::wstring& name) const { return m_path + L"\\" + name; }

    static bool WriteAll(const std::wstring& path, const std::string& bytes);
    // The file's bytes; empty when it can't be read.
    static std::string ReadAll(const std::wstring& path);
    // -1 when the file doesn't exist.
    static int64_t SizeOf(const std::wstring& path);
    static bool IsDirectory(const std::wstring& path);
    // The names of the files (not folders) in folder, sorted.
    static std::vector<std::wstring> FileNames(const std::wstring& folder);
    static void RemoveTree(const std::wstring& path);

private:
    std::wstring m_path;
};

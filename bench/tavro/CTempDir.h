// CTempDir: a fresh directory under the user's temporary folder for the log
// files of one benchmark run; removed with its files when the object goes.
// Used by the controlling thread only.
#pragma once
#include <string>

class CTempDir
{
public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    bool IsValid() const { return !m_path.empty(); }
    const std::wstring& Path() const { return m_path; }
    // The full path of a file name inside the directory.
    std::wstring File(const std::wstring& name) const;

private:
    std::wstring m_path;
};

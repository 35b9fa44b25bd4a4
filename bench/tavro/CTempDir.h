// CTempDir: a fresh directory under the user's temporary folder for the log
// files of one benchmark run and the folders made in it; removed with their
// files when the object goes. Used by the controlling thread only.
#pragma once
#include <string>
#include <vector>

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
    // Makes a folder of that name inside the directory, for files only; its
    // full path, or empty when it can't be made.
    std::wstring Folder(const std::wstring& name);

private:
    std::wstring m_path;
    std::vector<std::wstring> m_folders; // made by Folder, removed first
};

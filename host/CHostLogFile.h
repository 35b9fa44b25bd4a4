// CHostLogFile: one log file of the server, shared by every client whose
// hello names the same process and module. It owns the CLogFile; m_lock is
// held for each write and each flush, so the clients' threads take turns. Its
// reference count belongs to CHostFileTable.
#pragma once
#include "CLogFile.h"
#include "CSimpleLock.h"
#include <string>

class CHostLogFile
{
public:
    explicit CHostLogFile(const std::wstring& path) : m_path(path), m_users(0) {}
    CHostLogFile(const CHostLogFile&) = delete;
    CHostLogFile& operator=(const CHostLogFile&) = delete;

    // Appends to the file (created when missing); false when it can't be opened.
    bool Open(DWORD cacheBytes);
    void Write(const char* text, DWORD length);
    void Flush();
    void Close();

    const std::wstring& Path() const { return m_path; }

private:
    friend class CHostFileTable;
    std::wstring m_path;
    int m_users; // guarded by the table's lock
    CSimpleLock m_lock;
    CLogFile m_file;
};

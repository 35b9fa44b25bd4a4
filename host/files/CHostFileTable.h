// CHostFileTable: the server's open log files by name, one per process and
// module, shared by the clients that name the same pair; each user holds a
// CHostFileLease. Server thread only; no lock.
#pragma once
#include "CHostFileLease.h"
#include "CHostLogFile.h"
#include <map>
#include <memory>
#include <string>

class CHostFileTable
{
public:
    CHostFileTable(const std::wstring& directory, const HostFileLimits& limits);

    // The file for this hello's process and module, opened (appending) for
    // its first user; an empty lease when it can't be opened (*error gets
    // the system's error code).
    CHostFileLease Acquire(const char* process, size_t processField, const char* module,
                           size_t moduleField, DWORD* error);
    // Each open file's Tick; Flush writes out every one.
    void Tick(ULONGLONG nowMs);
    void Flush();
    size_t OpenFiles() const { return m_files.size(); }

    // "<process>_<module>.log" from the two hello fields (each read up to
    // its NUL or its field's end): characters other than letters, digits,
    // '-' and '_' become '_', an empty part becomes "UNKNOWN", and a part
    // that is a device name (CON, NUL, COM1, ...) gets a leading '_'. Names
    // that would be the server's own or another name's numbered file get
    // parentheses, which no hello can spell: a process part beginning with
    // "TavroHost" (any case) is written "(TavroHost...)", and digits after
    // the last '_' are written "_(12)". *distinct (when not null) tells
    // whether that happened.
    static std::wstring FileName(const char* process, size_t processField, const char* module,
                                 size_t moduleField, bool* distinct = nullptr);

private:
    friend class CHostFileLease;
    // The last user's release flushes and closes the file.
    void Release(CHostLogFile* file);

    std::wstring m_directory;
    HostFileLimits m_limits;
    std::map<std::wstring, std::unique_ptr<CHostLogFile>> m_files;
};

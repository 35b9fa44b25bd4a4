// CHostFileTable: the server's open log files by name, one per process and
// module, shared by the clients that name the same pair. Client threads
// acquire and release entries; m_lock guards the table and the users counts
// and is held while a file is opened or closed, never while one is written.
#pragma once
#include "CHostLogFile.h"
#include "CSimpleLock.h"
#include <map>
#include <memory>
#include <string>

class CHostFileTable
{
public:
    CHostFileTable(const wchar_t* directory, DWORD cacheBytes);

    // The file for this hello's process and module, opened (appending) when
    // it is the first user; null when it can't be opened.
    CHostLogFile* Acquire(const char* process, size_t processField, const char* module,
                          size_t moduleField);
    // The last user flushes and closes it.
    void Release(CHostLogFile* file);

    // "<process>_<module>.log" from the two hello fields (each read up to
    // its NUL or its field's end): characters other than letters, digits,
    // '-' and '_' become '_', an empty part becomes "UNKNOWN", and a part
    // that is a device name (CON, NUL, COM1, ...) gets a leading '_'.
    static std::wstring FileName(const char* process, size_t processField, const char* module,
                                 size_t moduleField);

private:
    std::wstring m_directory;
    DWORD m_cacheBytes;
    CSimpleLock m_lock;
    std::map<std::wstring, std::unique_ptr<CHostLogFile>> m_files;
};

// CHostLogFile: one log file of the server (a client's, or its own): it owns
// the CLogFile, which rolls it over at the size limit and keeps only the
// newest files of its name, and holds its write cache only while text comes
// in. Its users count belongs to CHostFileTable. Server thread only; no lock.
#pragma once
#include "CLogFile.h"
#include <cstdint>
#include <string>

// How the server writes each of its files.
struct HostFileLimits
{
    DWORD sizeLimitMiB; // roll over at this size (passed by at most an eighth); 0: never
    uint32_t maxFiles;  // old files of one name kept beside the one written; 0: all
    DWORD cacheBytes;   // largest write cache, taken while text comes in (at most
                        // an eighth of the size limit)
};

class CHostLogFile
{
public:
    // Text waits at most this long in the cache before it is written out.
    static const ULONGLONG kFlushDelayMs = 200;

    CHostLogFile(const std::wstring& path, const HostFileLimits& limits);
    CHostLogFile(const CHostLogFile&) = delete;
    CHostLogFile& operator=(const CHostLogFile&) = delete;

    // Appends to the file (created when missing); false when it can't be
    // opened (*error gets GetLastError's code).
    [[nodiscard]] bool Open(DWORD* error);
    // Writes through the cache (rolling over as the limit calls for).
    void Write(const char* text, DWORD length, ULONGLONG nowMs);
    // Writes out text that has waited kFlushDelayMs; a file written to no
    // more since then gives its cache back.
    void Tick(ULONGLONG nowMs);
    void Flush();
    void Close();

    const std::wstring& Path() const { return m_path; }

private:
    friend class CHostFileTable;

    std::wstring m_path;
    HostFileLimits m_limits;
    CLogFile m_file;
    bool m_dirty; // text in the cache
    ULONGLONG m_dirtySince;
    ULONGLONG m_lastWrite;
    int m_users; // guarded by the table
};

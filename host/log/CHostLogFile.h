// CHostLogFile: one log file of the server (a client's, or its own): it owns
// the CLogFile, which rolls it over at the size limit (checked at every write
// out, the timed one too), and the CHostRetention that keeps the newest
// history of its name; it holds its write cache only while text comes in. Its
// users count belongs to CHostFileTable. Server thread only; no lock.
#pragma once
#include "CHostRetention.h"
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

    // Appends to the file (created when missing; when it is full, to the
    // highest numbered file of its name while that one is below the limit,
    // else to the next); false when it can't be opened (*error gets
    // GetLastError's code).
    [[nodiscard]] bool Open(DWORD* error);
    // Writes through the cache (rolling over as the limit calls for).
    void Write(const char* text, DWORD length, ULONGLONG nowMs);
    // Writes out text that has waited kFlushDelayMs; a file written to no
    // more since then gives its cache back.
    void Tick(ULONGLONG nowMs);
    // Writes out what is cached, and rolls over when the file has reached
    // the limit.
    void Flush();
    // Writes out what is cached and closes the file.
    void Close();

    const std::wstring& Path() const { return m_path; }

private:
    friend class CHostFileTable;
    // After a write: a roll-over (a new file index) lets the history go
    // beyond what is kept.
    void PruneAfterRoll();

    std::wstring m_path;
    HostFileLimits m_limits;
    CLogFile m_file;
    CHostRetention m_retention;
    int m_index;  // the file index written when last looked at
    bool m_dirty; // text in the cache
    ULONGLONG m_dirtySince;
    ULONGLONG m_lastWrite;
    int m_users; // guarded by the table
};

// CHostLog: the server's own log, TavroHost.log in its log folder: start,
// stop, the settings in force, each client that comes and goes, each refusal
// and each setting or folder it could not use. Lines are rendered as the
// server renders records (its [Options] columns; module TAVROHOST). Server
// thread only; no lock.
#pragma once
#include "CHostLogFile.h"
#include "CLogFormat.h"
#include <memory>
#include <string>

class CHostLog
{
public:
    static const char kFileName[];

    CHostLog();
    ~CHostLog();

    // Opens (appending) directory\TavroHost.log, creating the folder; false
    // with *error (the system's code) when either can't be had.
    [[nodiscard]] bool Open(const wchar_t* directory, const HostFileLimits& limits,
                            uint32_t columns, int32_t maxBufLines, DWORD* error);
    bool IsOpen() const { return m_file != nullptr; }

    // One line of level 1 (error), 2 (warning) or 3 (information),
    // printf-style; longer than 2047 characters it is cut. Control
    // characters in it (of a client's names, say) are shown as \xNN, so
    // that each call writes one line.
    void Write(unsigned level, const char* format, ...)
#ifdef __GNUC__
        __attribute__((format(printf, 3, 4)))
#endif
        ;
    void Tick(ULONGLONG nowMs);
    // Writes out what is cached and closes the file.
    void Close();

private:
    CLogFormat m_format;
    std::unique_ptr<CHostLogFile> m_file;
};

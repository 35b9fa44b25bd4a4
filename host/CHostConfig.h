// CHostConfig: the settings of TavroHost.exe: where it listens, when it quits,
// what it accepts and how it writes its files, each clamped to its documented
// range. Built once by the main thread before the server starts, read-only
// afterwards; no lock.
#pragma once
#include "CCommonSettings.h"
#include "CLogRetention.h"
#include "CRelayConfig.h"
#include "HostServerSettings.h"
#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>

class CHostConfig
{
public:
    static const uint32_t kDefaultIdleExitSeconds = 60;
    static const uint32_t kMaxIdleExitSeconds = 7 * 24 * 3600;
    static const uint32_t kDefaultMaxPayload = 16u << 20;
    static const uint32_t kMaxMaxPayload = 256u << 20;
    static const uint32_t kDefaultMaxClients = 4096;
    static const uint32_t kMaxMaxClients = 32768;
    static const uint32_t kDefaultMaxPendingMiB = 256;
    static const uint32_t kMinMaxPendingMiB = 1;
    static const uint32_t kMaxMaxPendingMiB = 1024;
    static const uint32_t kDefaultFileSizeLimitMiB = 64;
    static const uint32_t kMaxFileSizeLimitMiB = 4094;
    static const uint32_t kDefaultMaxFiles = 10;
    static const uint32_t kMaxMaxFiles = CLogRetention::kLargestMaxFiles;

    enum Parsed
    {
        kRun,  // settings complete: serve
        kHelp, // --help: print the usage
        kBad,  // a bad command line: print the error and the usage
    };

    // The defaults; the server's files show all four columns by default.
    CHostConfig();

    // Reads [Server], [Options], [Host] and [Relay] of the Tavro.ini at iniPath (a
    // missing file or key keeps the default; a [Host] number that is no number
    // at all, a typo, takes its key's default); each value that could not be
    // used as written leaves a note.
    void LoadIni(const wchar_t* iniPath);
    // Applies the options of argv[1..] (see Usage). kBad with *error on an
    // unknown option or a missing or bad value.
    Parsed ParseArguments(int argc, wchar_t** argv, std::string* error);
    // Defaults, then the ini beside exePath, then the arguments. The log
    // folder defaults to Log\TavroHost beside exePath; a relative Log Folder
    // of the ini lies beside exePath too.
    Parsed Load(const wchar_t* exePath, int argc, wchar_t** argv, std::string* error);

    // The command line's usage text.
    static const char* Usage();
    // What the server itself needs of these settings.
    HostServerSettings ServerSettings() const;
    // One line with every setting in force, for the server's own log: the
    // caller first puts back any value it could not use (the cache).
    std::string Describe() const;

    CCommonSettings m_common;    // IP, Port, the columns, the cache, MaxBufLines
    uint32_t m_idleExitSeconds;  // quit after this long without a client
    uint32_t m_maxPayload;       // larger records end their client's link
    uint32_t m_maxClients;       // links served at once; more are refused
    uint32_t m_maxPendingMiB;    // memory for records not yet whole; more waits
    uint32_t m_fileSizeLimitMiB; // each file rolls over at this size; 0: never
    uint32_t m_maxFiles;         // old files of each name kept beside the one written; 0: all
    wchar_t m_logDirectory[MAX_PATH];
    wchar_t m_defaultLogDirectory[MAX_PATH]; // Log\TavroHost beside the program
    wchar_t m_iniPath[MAX_PATH + 16];
    bool m_iniFound;
    CRelayConfig m_relay;             // [Relay]: the syslog collector records go to
    std::vector<std::string> m_notes; // values that were not used as written
};

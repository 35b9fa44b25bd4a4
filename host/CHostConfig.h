// CHostConfig: the settings of TavroHost.exe: where it listens, when it quits,
// what it accepts and how it writes. Built once by the main thread before
// any other thread starts, read-only afterwards; no lock.
#pragma once
#include <windows.h>
#include <cstdint>

class CHostConfig
{
public:
    static const uint32_t kDefaultPort = 36888;
    static const uint32_t kDefaultIdleExitSeconds = 60;
    static const uint32_t kDefaultMaxPayload = 16u << 20;
    static const uint32_t kDefaultMaxClients = 256;

    CHostConfig();

    // Reads Tavro.ini at iniPath (a missing file or key keeps the default).
    void LoadIni(const wchar_t* iniPath);
    // Applies "--port N", "--ip A", "--idle-exit S", "--max-payload N" and
    // "--log-dir PATH" from argv[1..]. False on an unknown option or a
    // missing or bad value.
    bool ParseArguments(int argc, wchar_t** argv);
    // Defaults, then the ini beside exePath, then the arguments; the log
    // folder defaults to Log\TavroHost beside exePath.
    bool Load(const wchar_t* exePath, int argc, wchar_t** argv);

    char m_address[16];         // dotted IPv4 address to listen on
    uint32_t m_port;            // 1 to 65535
    uint32_t m_idleExitSeconds; // quit after this long without a client
    uint32_t m_maxPayload;      // larger records end their client's link
    uint32_t m_maxClients;      // links served at once
    uint32_t m_options;         // column bits of the rendered lines
    int32_t m_maxBufLines;      // dump lines per buffer, 0 for all
    uint32_t m_cacheMiB;        // write cache per log file
    wchar_t m_logDirectory[MAX_PATH];
};

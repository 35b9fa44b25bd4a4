// CCommonSettings: the [Server] and [Options] keys of Tavro.ini that the
// library and the log server both read, with their defaults and ranges: where
// the server is, how long Open may try to reach it, the columns, the write
// cache and the dump lines. A plain value; its owner guards it.
#pragma once
#include "CIniFile.h"
#include <cstdint>

class CCommonSettings
{
public:
    static constexpr char kDefaultAddress[] = "127.0.0.1";
    static const uint32_t kDefaultPort = 36888;
    static const uint32_t kDefaultConnectTimeoutMs = 3000;
    static const uint32_t kMaxConnectTimeoutMs = 60000;
    static const uint32_t kDefaultCacheMiB = 4;
    static const uint32_t kMaxCacheMiB = 1024;
    static const int32_t kDefaultMaxBufLines = 1024;
    // The column bits of the option word (module, thread, level, time).
    static const uint32_t kColumnBits = 0xF;

    // The library's defaults: no link, 127.0.0.1:36888, 3 s, the time column
    // alone, a 4 MiB cache, 1024 dump lines, no precise time.
    CCommonSettings();

    // Reads every key; a key that is missing keeps the value held now, so a
    // caller with other defaults sets them first. Ranges: Port 1 to 65535
    // (another number gives unusablePort), Connect Timeout 0 to
    // 60000 ms, Local File Cache Size 0 to 1024 MiB, MaxBufLines and
    // PreciseTime any 32-bit signed number; the switches are on when nonzero.
    // unusablePort replaces a Port outside 1 to 65535 (the library keeps 0,
    // which fails the link; the server listens on its default).
    void Read(const CIniFile& ini, uint32_t unusablePort = 0);

    // A cache size in MiB as it may be used: at most 1024.
    static uint32_t ClampCacheMiB(uint64_t miB)
    {
        return miB > kMaxCacheMiB ? kMaxCacheMiB : uint32_t(miB);
    }
    // Copies at most 15 characters of src and zero-fills dst.
    static void CopyAddress(char (&dst)[16], const char* src);

    bool m_connect;              // [Server] Connect: send records to the log server
    char m_address[16];          // [Server] IP, at most 15 characters
    uint32_t m_port;             // [Server] Port; 0 when the file named no usable port
    uint32_t m_connectTimeoutMs; // [Server] Connect Timeout
    uint32_t m_columns;          // [Options] Local Module Name, Thread ID, Log Level, Log Time
    uint32_t m_cacheMiB;         // [Options] Local File Cache Size
    int32_t m_maxBufLines;       // [Options] MaxBufLines; 0 or less prints every line
    int32_t m_preciseTime;       // [Options] PreciseTime, nonzero = on
};

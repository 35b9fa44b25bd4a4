/*
 * Gathers the server's settings from three layers, each overriding the one before: the
 * constructor's defaults, the Tavro.ini beside the program, then the command line. Load runs them
 * in that order and fills in the log folder last, if neither the ini nor an option chose one. A
 * bad ini value is replaced and noted in m_notes, while a bad option stops the start with an error
 * text. Describe and ServerSettings then hand the result on, as a log line and as the server's own
 * structure.
 */
#include "CHostConfig.h"
#include "Tavro.h"
#include <winsock2.h>
#include <shlwapi.h>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace
{
// A whole decimal number within [low, high] from the command line.
bool ParseOption(const wchar_t* text, uint32_t low, uint32_t high, uint32_t* out)
{
    // Compared as 64-bit numbers, so -1 is refused instead of wrapping to a huge unsigned value.
    // On failure *out keeps its old value: --port 0 lies below 1 and leaves the port as it was.
    int64_t v = 0;
    bool whole = false;
    if (!CIniFile::ParseNumber(text, &v, &whole) || !whole || v < int64_t(low) || v > int64_t(high))
        return false;
    *out = uint32_t(v);
    return true;
}

// A dotted IPv4 address that inet_addr takes.
bool IsAddress(const char* text)
{
    return inet_addr(text) != INADDR_NONE || strcmp(text, "255.255.255.255") == 0;
}

// Converts to the ANSI code page for notes, errors and the settings line. A result that does not
// fit 520 bytes with its terminator comes back as an empty string.
std::string Narrow(const wchar_t* text)
{
    char out[MAX_PATH * 2];
    if (!WideCharToMultiByte(CP_ACP, 0, text, -1, out, sizeof out, nullptr, nullptr))
        return std::string();
    return out;
}
} // namespace

CHostConfig::CHostConfig()
    : m_idleExitSeconds(kDefaultIdleExitSeconds), m_maxPayload(kDefaultMaxPayload),
      m_maxClients(kDefaultMaxClients), m_maxPendingMiB(kDefaultMaxPendingMiB),
      m_fileSizeLimitMiB(kDefaultFileSizeLimitMiB),
      m_maxFiles(kDefaultMaxFiles), m_iniFound(false)
{
    m_common.m_columns = CCommonSettings::kColumnBits;
    // An empty folder means "not chosen yet"; Load tests for it after the ini and the arguments.
    m_logDirectory[0] = 0;
    m_defaultLogDirectory[0] = 0;
    m_iniPath[0] = 0;
}

void CHostConfig::LoadIni(const wchar_t* iniPath)
{
    wcsncpy(m_iniPath, iniPath, MAX_PATH + 15);
    // wcsncpy writes no terminator when the source fills the whole count.
    m_iniPath[MAX_PATH + 15] = 0;
    const CIniFile ini(m_iniPath, &m_notes);
    m_iniFound = ini.Exists();
    m_common.Read(ini, CCommonSettings::kDefaultPort);
    if (!IsAddress(m_common.m_address))
    {
        m_notes.push_back(Narrow(m_iniPath) + " [Server] IP=" + m_common.m_address +
                          ": no IPv4 address; " + CCommonSettings::kDefaultAddress + " is used");
        CCommonSettings::CopyAddress(m_common.m_address, CCommonSettings::kDefaultAddress);
    }
    // 0 would turn these off (quit at once, drop every record, serve one
    // client): a typo takes the default instead.
    m_idleExitSeconds = uint32_t(ini.NumberOrDefault(L"Host", L"Idle Exit", kDefaultIdleExitSeconds,
                                                     0, kMaxIdleExitSeconds));
    m_maxPayload =
        uint32_t(ini.NumberOrDefault(L"Host", L"Max Payload", kDefaultMaxPayload, 1, kMaxMaxPayload));
    m_maxClients =
        uint32_t(ini.NumberOrDefault(L"Host", L"Max Clients", kDefaultMaxClients, 1, kMaxMaxClients));
    m_maxPendingMiB = uint32_t(ini.NumberOrDefault(L"Host", L"Max Pending", kDefaultMaxPendingMiB,
                                                   kMinMaxPendingMiB, kMaxMaxPendingMiB));
    // Here and for Max Files 0 is within the range, as it means no limit; payload, clients and
    // pending start at 1.
    m_fileSizeLimitMiB = uint32_t(ini.NumberOrDefault(L"Host", L"File Size Limit",
                                                      kDefaultFileSizeLimitMiB, 0,
                                                      kMaxFileSizeLimitMiB));
    m_maxFiles =
        uint32_t(ini.NumberOrDefault(L"Host", L"Max Files", kDefaultMaxFiles, 0, kMaxMaxFiles));
    // Has to stay above the early return below, or an ini without a Log Folder would leave [Relay]
    // unread.
    m_relay.Load(ini);

    wchar_t folder[MAX_PATH];
    ini.Text(L"Host", L"Log Folder", L"", folder, MAX_PATH);
    if (!folder[0])
        return;
    // A relative folder lies beside the program, like the library's relative log paths.
    wchar_t joined[MAX_PATH];
    // The ini lies beside the program, so its path without the file name is the program's folder:
    // with C:\Tavro\Tavro.ini, a Log Folder of Logs becomes C:\Tavro\Logs, whatever the current
    // directory is.
    wchar_t exeDir[MAX_PATH];
    wcsncpy(exeDir, m_iniPath, MAX_PATH - 1);
    exeDir[MAX_PATH - 1] = 0;
    if (wchar_t* slash = wcsrchr(exeDir, L'\\'))
        *slash = 0;
    const wchar_t* wanted = folder;
    if (PathIsRelativeW(folder) && folder[0] != L'\\' &&
        swprintf(joined, MAX_PATH, L"%ls\\%ls", exeDir, folder) > 0)
        wanted = joined;
    // GetFullPathNameW returns 0 on failure and the size it needs when the buffer is too small,
    // hence both tests. Emptying the folder afterwards lets Load put in the default.
    const DWORD n = GetFullPathNameW(wanted, MAX_PATH, m_logDirectory, nullptr);
    if (n == 0 || n >= MAX_PATH)
    {
        m_logDirectory[0] = 0;
        m_notes.push_back(Narrow(m_iniPath) + " [Host] Log Folder=" + Narrow(folder) +
                          ": no usable path; the default folder is used");
    }
}

CHostConfig::Parsed CHostConfig::ParseArguments(int argc, wchar_t** argv, std::string* error)
{
    // Options are applied as they are read: of two with the same name the later wins, and on kBad
    // those before the bad one have already taken effect.
    for (int i = 1; i < argc; ++i)
    {
        const wchar_t* name = argv[i];
        if (!wcscmp(name, L"--help") || !wcscmp(name, L"-h") || !wcscmp(name, L"/?"))
            return kHelp;
        // Null when the name is the last argument. Whatever follows a name is taken as its value,
        // so "--port --help" is a bad port, not a call for help.
        const wchar_t* value = i + 1 < argc ? argv[i + 1] : nullptr;
        *error = "TavroHost.exe: ";
        if (!value)
        {
            *error += "option " + Narrow(name) + " needs a value";
            return kBad;
        }
        ++i;
        bool ok = true;
        if (!wcscmp(name, L"--port"))
            ok = ParseOption(value, 1, 65535, &m_common.m_port);
        else if (!wcscmp(name, L"--idle-exit"))
            ok = ParseOption(value, 0, kMaxIdleExitSeconds, &m_idleExitSeconds);
        else if (!wcscmp(name, L"--max-payload"))
            ok = ParseOption(value, 1, kMaxMaxPayload, &m_maxPayload);
        else if (!wcscmp(name, L"--max-clients"))
            ok = ParseOption(value, 1, kMaxMaxClients, &m_maxClients);
        else if (!wcscmp(name, L"--max-pending"))
            ok = ParseOption(value, kMinMaxPendingMiB, kMaxMaxPendingMiB, &m_maxPendingMiB);
        else if (!wcscmp(name, L"--ip"))
        {
            const std::string address = Narrow(value);
            ok = address.size() <= 15 && IsAddress(address.c_str());
            if (ok)
                CCommonSettings::CopyAddress(m_common.m_address, address.c_str());
        }
        else if (!wcscmp(name, L"--log-dir"))
        {
            // A relative path is resolved against the current directory here, unlike the ini's Log
            // Folder.
            const DWORD n = GetFullPathNameW(value, MAX_PATH, m_logDirectory, nullptr);
            ok = n > 0 && n < MAX_PATH;
        }
        else
        {
            *error += "unknown option " + Narrow(name);
            return kBad;
        }
        if (!ok)
        {
            *error += "bad value for " + Narrow(name) + ": " + Narrow(value);
            return kBad;
        }
    }
    // Each pass puts the program's name into *error even if its option is good, so success has to
    // empty it.
    error->clear();
    return kRun;
}

CHostConfig::Parsed CHostConfig::Load(const wchar_t* exePath, int argc, wchar_t** argv,
                                      std::string* error)
{
    // C:\Tavro\TavroHost.exe gives C:\Tavro, from which come C:\Tavro\Tavro.ini and the default
    // folder C:\Tavro\Log\TavroHost.
    wchar_t dir[MAX_PATH];
    wcsncpy(dir, exePath, MAX_PATH - 1);
    dir[MAX_PATH - 1] = 0;
    if (wchar_t* slash = wcsrchr(dir, L'\\'))
        *slash = 0;
    wchar_t ini[MAX_PATH + 16];
    swprintf(ini, MAX_PATH + 16, L"%ls\\Tavro.ini", dir);
    const int n = swprintf(m_defaultLogDirectory, MAX_PATH, L"%ls\\Log\\TavroHost", dir);
    // swprintf returns a negative number when the path does not fit; no cut-off path is kept.
    if (n < 0 || n >= MAX_PATH)
        m_defaultLogDirectory[0] = 0;
    LoadIni(ini);
    // Must follow LoadIni, as the options overwrite what the ini set.
    const Parsed parsed = ParseArguments(argc, argv, error);
    if (parsed == kRun && !m_logDirectory[0])
        wcscpy(m_logDirectory, m_defaultLogDirectory);
    return parsed;
}

const char* CHostConfig::Usage()
{
    // The ranges and defaults are written out by hand and have to be changed together with the
    // constants in the header: 604800 is 7 * 24 * 3600, 16777216 is 16 << 20.
    return "Usage: TavroHost.exe [options]\r\n"
           "\r\n"
           "The log server of Tavro.dll. It takes the records of the loggers that connect\r\n"
           "over TCP and writes them to <program>_<module>.log in its log folder, and its\r\n"
           "own log to TavroHost.log there. Settings come from the Tavro.ini beside it\r\n"
           "(sections Server, Options and Host); these options override them:\r\n"
           "\r\n"
           "  --port N          TCP port to listen on, 1 to 65535 (default 36888)\r\n"
           "  --ip A.B.C.D      IPv4 address to listen on (default 127.0.0.1)\r\n"
           "  --idle-exit S     quit after S seconds without a client, 0 to 604800\r\n"
           "                    (default 60)\r\n"
           "  --max-payload N   largest record payload in bytes, 1 to 268435456\r\n"
           "                    (default 16777216)\r\n"
           "  --max-clients N   clients served at once, 1 to 32768 (default 4096)\r\n"
           "  --max-pending M   MiB that records not yet whole may hold, 1 to 1024\r\n"
           "                    (default 256)\r\n"
           "  --log-dir PATH    folder of the log files (default Log\\TavroHost beside\r\n"
           "                    TavroHost.exe)\r\n"
           "  --help            this text\r\n"
           "\r\n"
           "Exit codes: 0 quit after the idle time; 1 failed (see TavroHost.log);\r\n"
           "2 this text was shown, or another server has the address and port.\r\n";
}

std::string CHostConfig::Describe() const
{
    // The position of a name is its bit in m_columns: a mask of 5, bits 0 and 2, gives "module
    // level".
    static const char* const kColumns[] = {"module", "thread", "level", "time"};
    std::string columns;
    for (int i = 0; i < 4; ++i)
        if (m_common.m_columns & (1u << i))
            columns += std::string(columns.empty() ? "" : " ") + kColumns[i];
    // snprintf cuts a longer line to 1023 characters. The strings returned by Narrow live until
    // the call is over, so their c_str pointers hold.
    char text[1024];
    snprintf(text, sizeof text,
             "settings: IP %s, Port %u, Idle Exit %u s, Max Payload %u bytes, Max Clients %u, "
             "Max Pending %u MiB, File Size Limit %u MiB, Max Files %u, Local File Cache Size %u MiB, MaxBufLines "
             "%d, columns %s; Log Folder %s; Tavro.ini %s%s",
             m_common.m_address, m_common.m_port, m_idleExitSeconds, m_maxPayload, m_maxClients,
             m_maxPendingMiB, m_fileSizeLimitMiB, m_maxFiles, m_common.m_cacheMiB, int(m_common.m_maxBufLines),
             columns.empty() ? "none" : columns.c_str(), Narrow(m_logDirectory).c_str(),
             Narrow(m_iniPath).c_str(), m_iniFound ? "" : " (not found: defaults)");
    return text;
}

HostServerSettings CHostConfig::ServerSettings() const
{
    HostServerSettings settings{};
    // The memcpy below copies the whole field, terminator included, which needs both arrays to be
    // of one size.
    static_assert(sizeof(settings.address) == sizeof(m_common.m_address), "same address field");
    memcpy(settings.address, m_common.m_address, sizeof(settings.address));
    settings.port = m_common.m_port;
    settings.idleExitSeconds = m_idleExitSeconds;
    settings.maxPayload = m_maxPayload;
    settings.maxClients = m_maxClients;
    // Widened before the shift, so the multiplication by 1048576 is done in 64 bits: 256 MiB
    // become 268435456 bytes.
    settings.maxPendingBytes = uint64_t(m_maxPendingMiB) << 20;
    return settings;
}

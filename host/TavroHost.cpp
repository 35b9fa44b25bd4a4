// TavroHost.exe: the log server. It listens on the address and port of the
// Tavro.ini beside it (or of its command line), takes records from any number
// of loggers and writes each client's records to <process>_<module>.log in
// its log folder (Log\TavroHost beside it by default), and its own log to
// TavroHost.log there; with [Relay] it also relays every record to a syslog
// collector. It quits after a while without clients; a second
// instance that finds the port taken quits at once. A windows-subsystem
// program: --help and a bad command line print to the console it was started
// from.
#include "CClientFileSink.h"
#include "CHostConfig.h"
#include "CHostLog.h"
#include "CHostServer.h"
#include "CRelay.h"
#include "RecordHeap.h"
#include "TavroVersion.h"
#include <windows.h>
#include <optional>
#include <string>

namespace
{
const int kUsageExit = 2;

// Writes text to the standard handle when the parent gave one (a pipe or a
// file), else to the console of the parent process, if it has one.
void PrintToParent(const std::string& text, bool error)
{
    const HANDLE h = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD written = 0;
    if (h && h != INVALID_HANDLE_VALUE &&
        WriteFile(h, text.data(), DWORD(text.size()), &written, nullptr))
        return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    CFileHandle console(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                    nullptr));
    if (console)
        WriteFile(console.Get(), text.data(), DWORD(text.size()), &written, nullptr);
    FreeConsole();
}

std::string Narrow(const wchar_t* text)
{
    char out[MAX_PATH * 2];
    if (!WideCharToMultiByte(CP_ACP, 0, text, -1, out, sizeof out, nullptr, nullptr))
        return std::string();
    return out;
}

// The cache each file may grow to: the configured size when the heap can
// give a block that large, else the default, which *miB then holds too.
DWORD UsableCache(uint32_t* miB, std::vector<std::string>* notes)
{
    const DWORD bytes = DWORD(*miB) << 20; // at most 1 GiB: cannot wrap
    if (!bytes)
        return 0;
    void* probe = dlmalloc(bytes);
    dlfree(probe);
    if (probe)
        return bytes;
    notes->push_back("Local File Cache Size " + std::to_string(*miB) + " MiB can't be had; " +
                     std::to_string(CCommonSettings::kDefaultCacheMiB) + " MiB is used");
    *miB = CCommonSettings::kDefaultCacheMiB;
    return CCommonSettings::kDefaultCacheMiB << 20;
}

// Opens the server's own log in the configured folder, else in the default
// one (saying so); false when neither can be had.
bool OpenOwnLog(CHostConfig& config, const HostFileLimits& limits, CHostLog& log,
                std::vector<std::string>* notes)
{
    DWORD error = 0;
    if (log.Open(config.m_logDirectory, limits, config.m_common.m_columns,
                 config.m_common.m_maxBufLines, &error))
        return true;
    if (!config.m_defaultLogDirectory[0] ||
        wcscmp(config.m_logDirectory, config.m_defaultLogDirectory) == 0)
        return false;
    DWORD fallbackError = 0;
    if (!log.Open(config.m_defaultLogDirectory, limits, config.m_common.m_columns,
                  config.m_common.m_maxBufLines, &fallbackError))
        return false;
    notes->push_back("Log Folder " + Narrow(config.m_logDirectory) + " can't be used (error " +
                     std::to_string(error) + "); " + Narrow(config.m_defaultLogDirectory) +
                     " is used");
    wcscpy(config.m_logDirectory, config.m_defaultLogDirectory);
    return true;
}

int Run(int argc, wchar_t** argv)
{
    wchar_t exe[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return CHostServer::kFailed;
    CHostConfig config;
    std::string error;
    switch (config.Load(exe, argc, argv, &error))
    {
        case CHostConfig::kHelp:
            PrintToParent(CHostConfig::Usage(), false);
            return kUsageExit;
        case CHostConfig::kBad:
            PrintToParent(error + "\r\n\r\n" + CHostConfig::Usage(), true);
            return kUsageExit;
        case CHostConfig::kRun:
            break;
    }

    CHostLog log;
    // The sinks are declared before the server: the server stops its sinks
    // when it goes, so they must outlive it.
    std::optional<CClientFileSink> files;
    CRelay relay;
    CHostServer server(config.ServerSettings(), log);
    const CHostServer::Result listening = server.Listen();
    if (listening == CHostServer::kPortTaken)
        return listening; // another server serves: nothing to say

    std::vector<std::string> notes = config.m_notes;
    HostFileLimits limits = {config.m_fileSizeLimitMiB, config.m_maxFiles, 0};
    limits.cacheBytes = UsableCache(&config.m_common.m_cacheMiB, &notes);
    if (!OpenOwnLog(config, limits, log, &notes))
        return CHostServer::kFailed; // no folder at all: nothing can be written
    log.Write(3, "TavroHost %s started (process %lu)", TAVRO_VERSION_STRING, GetCurrentProcessId());
    log.Write(3, "%s", config.Describe().c_str());
    for (const std::string& note : notes)
        log.Write(2, "%s", note.c_str());
    if (listening != CHostServer::kDone)
    {
        log.Write(1, "can't listen on %s:%u (error %d); quitting", config.m_common.m_address,
                  config.m_common.m_port, WSAGetLastError());
        return CHostServer::kFailed;
    }

    files.emplace(config.m_logDirectory, limits, config.m_common.m_columns,
                  config.m_common.m_maxBufLines, log);
    if (!server.AddSink(&*files))
        return CHostServer::kFailed;
    // The relay, when [Relay] names a collector; a relay that can't start
    // has said why in the log, and the server serves all the same.
    if (relay.Start(config.m_relay, std::wstring(config.m_logDirectory) + L"\\Relay",
                    config.m_common.m_maxBufLines, log) &&
        !server.AddSink(&relay))
        return CHostServer::kFailed;
    return server.Serve();
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    try
    {
        return Run(argc, argv);
    }
    catch (...)
    {
        return CHostServer::kFailed;
    }
}

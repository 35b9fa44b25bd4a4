// TavroHost.exe: the log server. It listens on the address and port of the
// Tavro.ini beside it (or of its command line), takes records from any number
// of loggers and writes each client's records to Log\TavroHost\<process>_<module>.log
// beside it. It quits after a while without clients; a second instance that
// finds the port taken quits at once. It shows nothing: the result is its exit code.
#include "CHostConfig.h"
#include "CHostServer.h"
#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    try
    {
        wchar_t exe[MAX_PATH];
        const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
        if (n == 0 || n >= MAX_PATH)
            return CHostServer::kFailed;
        CHostConfig config;
        if (!config.Load(exe, argc, argv))
            return CHostServer::kFailed;
        CHostServer server(config);
        const CHostServer::Result listening = server.Listen();
        if (listening != CHostServer::kDone)
            return listening;
        return server.Serve();
    }
    catch (...)
    {
        return CHostServer::kFailed;
    }
}

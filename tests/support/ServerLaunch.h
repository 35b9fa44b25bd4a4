// Starting a server program (TavroHost.exe, a copy of it) for a test on a
// port the system hands out, so that suites running side by side on one
// machine never meet on a port. One test thread uses it.
#pragma once
#include "HostProcess.h"
#include "TavroTestSupport.h"
#include "TestSockets.h"
#include <functional>
#include <memory>

namespace net_test
{
// exe started with arguments, once it takes connections on port; null when it
// can't be started, doesn't listen within 30 s or has ended (a server that
// finds its port taken quits at once).
inline std::unique_ptr<HostProcess> StartListening(const std::wstring& exe,
                                                   const std::wstring& arguments, uint16_t port)
{
    std::unique_ptr<HostProcess> server(new HostProcess(exe, arguments));
    if (!server->Started() ||
        !tavro_test::WaitFor([&] { return server->WaitExit(0) || ConnectTo(port).IsValid(); },
                             30000) ||
        server->WaitExit(0))
        return nullptr;
    return server;
}

// exe started on a port that nobody listened on a moment before, its command
// line arguments(port); once more on another port when the one picked was
// taken in between. *port gets the port it listens on; null when it never
// listened.
inline std::unique_ptr<HostProcess>
StartOnFreePort(const std::wstring& exe, const std::function<std::wstring(uint16_t)>& arguments,
                uint16_t* port)
{
    CWinsock winsock;
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        const uint16_t candidate = UnusedPort();
        if (!candidate)
            continue;
        std::unique_ptr<HostProcess> server = StartListening(exe, arguments(candidate), candidate);
        if (server)
        {
            *port = candidate;
            return server;
        }
    }
    return nullptr;
}

// The build's TavroHost.exe on a free port, writing into logDir, quitting
// after idleSeconds without a client (HostArguments).
inline std::unique_ptr<HostProcess> StartHostOnFreePort(const std::wstring& logDir, int idleSeconds,
                                                        uint16_t* port,
                                                        const std::wstring& more = L"")
{
    return StartOnFreePort(
        BinDirectory() + L"\\TavroHost.exe",
        [&](uint16_t p) { return HostArguments(p, logDir, idleSeconds, more); }, port);
}
} // namespace net_test

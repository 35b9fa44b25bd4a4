#include "CHostServer.h"
#include <ws2tcpip.h>
#include <cstring>

#ifndef SO_EXCLUSIVEADDRUSE
#define SO_EXCLUSIVEADDRUSE ((int)(~SO_REUSEADDR))
#endif

namespace
{
const DWORD kAcceptPollMs = 100;
} // namespace

CHostServer::CHostServer(const CHostConfig& config)
    : m_config(config), m_files(config.m_logDirectory, config.m_cacheMiB << 20)
{
}

CHostServer::~CHostServer()
{
    m_listener.Reset();
    Reap(true);
}

CHostServer::Result CHostServer::Listen()
{
    if (!m_winsock.IsStarted())
        return kFailed;
    // Only the configured address: a string that is no address is refused,
    // never widened to every interface.
    const unsigned long address = inet_addr(m_config.m_address);
    if (address == INADDR_NONE && strcmp(m_config.m_address, "255.255.255.255") != 0)
        return kFailed;
    CSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!s)
        return kFailed;
    BOOL exclusive = TRUE; // a second server's bind fails instead of sharing the port
    setsockopt(s.Get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(m_config.m_port));
    sa.sin_addr.s_addr = address;
    if (bind(s.Get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
    {
        const int err = WSAGetLastError();
        return err == WSAEADDRINUSE || err == WSAEACCES ? kPortTaken : kFailed;
    }
    if (listen(s.Get(), SOMAXCONN) != 0)
        return WSAGetLastError() == WSAEADDRINUSE ? kPortTaken : kFailed;
    // Non-blocking: a connection that goes away between select and accept
    // must not block the accept.
    u_long nonBlocking = 1;
    if (ioctlsocket(s.Get(), FIONBIO, &nonBlocking) != 0)
        return kFailed;
    m_listener = std::move(s);
    return kDone;
}

void CHostServer::Reap(bool wait)
{
    for (size_t i = 0; i < m_clients.size();)
    {
        CHostClient* c = m_clients[i].get();
        if (wait)
            c->WaitWithMessages();
        if (c->Finished())
        {
            c->WaitWithMessages(); // its thread is at its end; take the handle
            m_clients.erase(m_clients.begin() + long(i));
        }
        else
            ++i;
    }
}

void CHostServer::Accept()
{
    CSocket connection(accept(m_listener.Get(), nullptr, nullptr));
    if (!connection)
        return;
    u_long blocking = 0; // the client's thread waits in its reads
    if (ioctlsocket(connection.Get(), FIONBIO, &blocking) != 0)
        return;
    if (m_clients.size() >= m_config.m_maxClients)
        return; // too many at once: this one is closed again
    try
    {
        std::unique_ptr<CHostClient> client(
            new CHostClient(std::move(connection), m_config, m_files));
        if (client->Start())
            m_clients.push_back(std::move(client));
    }
    catch (...)
    {
    }
}

CHostServer::Result CHostServer::Serve()
{
    if (!m_listener)
        return kFailed;
    const DWORD idleMs = m_config.m_idleExitSeconds * 1000;
    DWORD idleSince = GetTickCount();
    for (;;)
    {
        Reap(false);
        if (!m_clients.empty())
            idleSince = GetTickCount();
        const bool idle = m_clients.empty() && GetTickCount() - idleSince >= idleMs;
        // Before quitting, one last look: a client already waiting is served.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(m_listener.Get(), &readable);
        timeval tv;
        tv.tv_sec = 0;
        tv.tv_usec = idle ? 0 : long(kAcceptPollMs) * 1000;
        const int n = select(0, &readable, nullptr, nullptr, &tv);
        if (n > 0)
        {
            Accept();
            idleSince = GetTickCount();
            continue;
        }
        if (idle)
            return kDone;
    }
}

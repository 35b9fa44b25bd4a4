// Loopback listeners and raw connections for the link tests, on ports the
// system hands out (or given ones), so that tests run side by side.
#pragma once
#include "CSocket.h"
#include "CSocketWait.h"
#include "CWinsock.h"
#include <winsock2.h>
#include <ws2tcpip.h>
#include <string>

namespace net_test
{
inline sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

// Waits up to ms for s to become readable.
inline bool Readable(SOCKET s, DWORD ms)
{
    return CSocketWait::Readable(s, ms);
}

class Listener
{
public:
    explicit Listener(uint16_t port = 0)
    {
        m_socket.Reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in sa = Loopback(port);
        if (bind(m_socket.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            listen(m_socket.Get(), 16) != 0)
        {
            m_socket.Reset();
            return;
        }
        int len = sizeof sa;
        getsockname(m_socket.Get(), reinterpret_cast<sockaddr*>(&sa), &len);
        m_port = ntohs(sa.sin_port);
    }
    bool IsValid() const { return m_socket.IsValid(); }
    uint16_t Port() const { return m_port; }
    // The next connection, or an invalid socket after ms.
    CSocket Accept(DWORD ms = 5000)
    {
        if (!Readable(m_socket.Get(), ms))
            return CSocket();
        return CSocket(accept(m_socket.Get(), nullptr, nullptr));
    }

private:
    CWinsock m_winsock;
    CSocket m_socket;
    uint16_t m_port = 0;
};

// A port nobody listens on right now.
inline uint16_t UnusedPort()
{
    Listener l;
    return l.Port();
}

// Reads until length bytes came or the peer closed or ms passed.
inline std::string ReadBytes(SOCKET s, size_t length, DWORD ms = 5000)
{
    std::string out;
    const DWORD start = GetTickCount();
    char buf[65536];
    while (out.size() < length && GetTickCount() - start < ms)
    {
        if (!Readable(s, 50))
            continue;
        const size_t want = length - out.size() < sizeof buf ? length - out.size() : sizeof buf;
        const int n = recv(s, buf, int(want), 0);
        if (n <= 0)
            break;
        out.append(buf, size_t(n));
    }
    return out;
}

// True when the peer has closed s (or reset it) within ms; reads and drops data.
inline bool PeerClosed(SOCKET s, DWORD ms)
{
    const DWORD start = GetTickCount();
    char buf[4096];
    while (GetTickCount() - start < ms)
    {
        if (!Readable(s, 50))
            continue;
        if (recv(s, buf, sizeof buf, 0) <= 0)
            return true;
    }
    return false;
}

inline CSocket ConnectTo(uint16_t port)
{
    CSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in sa = Loopback(port);
    if (connect(s.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        return CSocket();
    return s;
}
} // namespace net_test

#include "CRelaySession.h"
#include "CSocketWait.h"
#include <ws2tcpip.h>
#include <cstdio>

namespace
{
const size_t kReceiveChunk = 64u << 10;
const size_t kSendChunk = 256u << 10;
} // namespace

CRelaySession::CRelaySession()
    : m_state(kBroken), m_why("not connected"), m_outAt(0), m_sentTotal(0), m_taken(0), m_refused(0),
      m_deadline(0)
{
}

CRelaySession::~CRelaySession() {}

std::string CRelaySession::SocketError(const char* what, int error) const
{
    char text[128];
    snprintf(text, sizeof text, "%s (socket error %d)", what, error);
    return text;
}

void CRelaySession::Break(const std::string& why)
{
    if (m_state == kBroken)
        return;
    m_state = kBroken;
    m_why = why;
    m_socket.Reset();
}

void CRelaySession::Connect(const sockaddr_in& target, DWORD timeoutMs)
{
    m_socket.Reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    m_state = kConnecting;
    m_why.clear();
    m_deadline = GetTickCount() + timeoutMs;
    u_long nonBlocking = 1;
    if (!m_socket || ioctlsocket(m_socket.Get(), FIONBIO, &nonBlocking) != 0)
    {
        Break(SocketError("no socket", WSAGetLastError()));
        return;
    }
    BOOL noDelay = TRUE; // answers and small batches go out at once
    setsockopt(m_socket.Get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
               sizeof noDelay);
    if (connect(m_socket.Get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0)
    {
        const int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK)
            Break(SocketError("can't connect", error));
    }
}

bool CRelaySession::HasRoom() const
{
    return m_state == kUp && Waiting() < kMaxWaiting;
}

bool CRelaySession::FinishConnect(DWORD ms)
{
    bool failed = false;
    const bool connected = CSocketWait::Writable(m_socket.Get(), ms, &failed);
    if (failed)
    {
        int error = 0;
        int size = sizeof error;
        getsockopt(m_socket.Get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
        Break(SocketError("can't connect", error ? error : WSAECONNREFUSED));
        return false;
    }
    if (!connected)
        return false;
    m_state = kOpening;
    OnConnected();
    return m_state != kBroken;
}

bool CRelaySession::Move()
{
    bool moved = false;
    while (Waiting() > 0)
    {
        const size_t chunk = Waiting() < kSendChunk ? Waiting() : kSendChunk;
        const int n = send(m_socket.Get(), m_out.data() + m_outAt, int(chunk), 0);
        if (n <= 0)
        {
            const int error = WSAGetLastError();
            if (n < 0 && error == WSAEWOULDBLOCK)
                break;
            Break(SocketError("the connection broke while sending", error));
            return true;
        }
        m_outAt += size_t(n);
        m_sentTotal += uint64_t(n);
        moved = true;
    }
    if (m_outAt == m_out.size())
    {
        m_out.clear();
        m_outAt = 0;
    }
    else if (m_outAt > kMaxWaiting)
    {
        m_out.erase(0, m_outAt);
        m_outAt = 0;
    }
    if (moved)
        OnSent();
    char buffer[kReceiveChunk];
    while (m_state != kBroken)
    {
        const int n = recv(m_socket.Get(), buffer, sizeof buffer, 0);
        if (n == 0)
        {
            Break("the collector closed the connection");
            return true;
        }
        if (n < 0)
        {
            const int error = WSAGetLastError();
            if (error != WSAEWOULDBLOCK)
                Break(SocketError("the connection broke", error));
            break;
        }
        moved = true;
        if (!OnReceived(buffer, size_t(n)))
            break;
    }
    return moved || m_state == kBroken;
}

void CRelaySession::Wait(DWORD ms)
{
    fd_set readable, writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_SET(m_socket.Get(), &readable);
    if (Waiting() > 0)
        FD_SET(m_socket.Get(), &writable);
    timeval tv = CSocketWait::Timeval(ms);
    select(0, &readable, &writable, nullptr, &tv);
}

CRelaySession::State CRelaySession::Pump(DWORD ms)
{
    if (m_state == kBroken)
        return m_state;
    if (m_state == kConnecting && !FinishConnect(ms))
    {
        if (m_state != kBroken && int(GetTickCount() - m_deadline) >= 0)
            Break("no connection within the time allowed");
        return m_state;
    }
    if (!Move() && m_state != kBroken && ms > 0)
    {
        Wait(ms);
        Move();
    }
    if (m_state == kOpening && int(GetTickCount() - m_deadline) >= 0)
        Break("the collector did not answer the opening in time");
    return m_state;
}

void CRelaySession::Finish(DWORD ms)
{
    const DWORD start = GetTickCount();
    while (m_state == kUp && Waiting() > 0 && GetTickCount() - start < ms)
        Pump(20);
    Break("closed");
}

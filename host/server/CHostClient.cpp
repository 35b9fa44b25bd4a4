#include "CHostClient.h"
#include <cstdio>
#include <cstring>

CHostClient::CHostClient(uint32_t id, uint32_t key, CSocket socket, const sockaddr_in& peer,
                         uint32_t maxPayload, ULONGLONG nowMs)
    : m_socket(std::move(socket)), m_stream(maxPayload), m_readPending(false), m_closing(false),
      m_started(false), m_paused(false), m_firstRead(false), m_key(key), m_firstHave(0),
      m_lastBytesMs(nowMs)
{
    memset(&m_overlapped, 0, sizeof m_overlapped);
    memset(&m_info, 0, sizeof m_info);
    memset(m_sinkState, 0, sizeof m_sinkState);
    m_info.id = id;
    const unsigned char* a = reinterpret_cast<const unsigned char*>(&peer.sin_addr);
    snprintf(m_info.peer, sizeof m_info.peer, "%u.%u.%u.%u:%u", a[0], a[1], a[2], a[3],
             unsigned(ntohs(peer.sin_port)));
    m_info.connectedMs = nowMs;
    m_info.hello = &m_stream.Hello();
    m_info.endReason = "";
}

bool CHostClient::PostFirstRead()
{
    memset(&m_overlapped, 0, sizeof m_overlapped);
    WSABUF rest = {ULONG(sizeof m_first - m_firstHave), m_first + m_firstHave};
    DWORD received = 0, flags = 0;
    m_firstRead = true;
    if (WSARecv(m_socket.Get(), &rest, 1, &received, &flags, &m_overlapped, nullptr) != 0 &&
        WSAGetLastError() != WSA_IO_PENDING)
        return false;
    m_readPending = true; // it completes on the port, at once or later
    return true;
}

bool CHostClient::MakeNonBlocking()
{
    u_long nonBlocking = 1;
    return ioctlsocket(m_socket.Get(), FIONBIO, &nonBlocking) == 0;
}

bool CHostClient::PostRead()
{
    memset(&m_overlapped, 0, sizeof m_overlapped);
    m_firstRead = false;
    WSABUF none = {0, nullptr};
    DWORD received = 0, flags = 0;
    if (WSARecv(m_socket.Get(), &none, 1, &received, &flags, &m_overlapped, nullptr) != 0 &&
        WSAGetLastError() != WSA_IO_PENDING)
        return false;
    m_readPending = true; // it completes on the port, at once or later
    return true;
}

void CHostClient::CloseSocket(bool abortive)
{
    m_closing = true;
    if (!m_socket)
        return;
    if (abortive)
    {
        linger reset = {1, 0};
        setsockopt(m_socket.Get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset),
                   sizeof reset);
    }
    m_socket.Reset();
}

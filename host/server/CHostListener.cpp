#include "CHostListener.h"
#include <cstring>

#ifndef SO_EXCLUSIVEADDRUSE
#define SO_EXCLUSIVEADDRUSE ((int)(~SO_REUSEADDR))
#endif

CHostListener::CHostListener() : m_acceptEx(nullptr), m_addresses(nullptr), m_pool(nullptr) {}

CHostListener::~CHostListener()
{
    Close();
    // An accept still pending may yet be written by the system: its block is
    // left to the process's end rather than freed under it.
    for (auto& a : m_accepts)
        if (a->pending)
            (void)a.release();
}

CHostListener::Result CHostListener::Listen(const char* address, uint16_t port,
                                            HANDLE completionPort)
{
    // Only the configured address: a string that is no address is refused,
    // never widened to every interface.
    const unsigned long ip = inet_addr(address);
    if (ip == INADDR_NONE && strcmp(address, "255.255.255.255") != 0)
        return kFailed;
    CSocket s(WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED));
    if (!s)
        return kFailed;
    BOOL exclusive = TRUE; // a second server's bind fails instead of sharing the port
    setsockopt(s.Get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = ip;
    if (bind(s.Get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
    {
        const int err = WSAGetLastError();
        return err == WSAEADDRINUSE || err == WSAEACCES ? kPortTaken : kFailed;
    }
    if (listen(s.Get(), SOMAXCONN) != 0)
        return WSAGetLastError() == WSAEADDRINUSE ? kPortTaken : kFailed;
    GUID acceptGuid = WSAID_ACCEPTEX, addressesGuid = WSAID_GETACCEPTEXSOCKADDRS;
    DWORD got = 0;
    if (WSAIoctl(s.Get(), SIO_GET_EXTENSION_FUNCTION_POINTER, &acceptGuid, sizeof acceptGuid,
                 &m_acceptEx, sizeof m_acceptEx, &got, nullptr, nullptr) != 0 ||
        WSAIoctl(s.Get(), SIO_GET_EXTENSION_FUNCTION_POINTER, &addressesGuid, sizeof addressesGuid,
                 &m_addresses, sizeof m_addresses, &got, nullptr, nullptr) != 0)
        return kFailed;
    if (!CreateIoCompletionPort(reinterpret_cast<HANDLE>(s.Get()), completionPort, 0, 0))
        return kFailed;
    m_socket = std::move(s);
    return kListening;
}

bool CHostListener::Arm()
{
    if (!m_socket)
        return false;
    try
    {
        while (m_accepts.size() < kPending)
            m_accepts.emplace_back(new Accept());
    }
    catch (...)
    {
        // fewer pending accepts serve as well, only slower
    }
    size_t pending = 0;
    for (auto& a : m_accepts)
    {
        if (!a->pending)
        {
            a->key = 0;
            if (m_pool)
                a->socket = m_pool->Take(&a->key);
            if (!a->socket)
                a->socket.Reset(WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                           WSA_FLAG_OVERLAPPED));
            if (!a->socket)
                continue;
            memset(&a->overlapped, 0, sizeof a->overlapped);
            DWORD received = 0;
            // No bytes are taken with the connection: a client that is
            // refused has sent nothing the server read.
            if (!m_acceptEx(m_socket.Get(), a->socket.Get(), a->addresses, 0,
                            sizeof(sockaddr_in) + 16, sizeof(sockaddr_in) + 16, &received,
                            &a->overlapped) &&
                WSAGetLastError() != ERROR_IO_PENDING)
            {
                a->socket.Reset();
                continue;
            }
            a->pending = true;
        }
        ++pending;
    }
    return pending > 0;
}

CSocket CHostListener::Take(OVERLAPPED* overlapped, bool ok, sockaddr_in* peer, uint32_t* key)
{
    memset(peer, 0, sizeof *peer);
    *key = 0;
    for (auto& a : m_accepts)
    {
        if (&a->overlapped != overlapped)
            continue;
        a->pending = false;
        CSocket s = std::move(a->socket);
        *key = a->key;
        if (!ok || !m_socket)
            return CSocket();
        SOCKET listener = m_socket.Get();
        setsockopt(s.Get(), SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT,
                   reinterpret_cast<const char*>(&listener), sizeof listener);
        sockaddr* local = nullptr;
        sockaddr* remote = nullptr;
        int localLength = 0, remoteLength = 0;
        m_addresses(a->addresses, 0, sizeof(sockaddr_in) + 16, sizeof(sockaddr_in) + 16, &local,
                    &localLength, &remote, &remoteLength);
        if (remote && remoteLength >= int(sizeof(sockaddr_in)))
            memcpy(peer, remote, sizeof *peer);
        return s;
    }
    return CSocket();
}

bool CHostListener::Owns(const OVERLAPPED* overlapped) const
{
    for (const auto& a : m_accepts)
        if (&a->overlapped == overlapped)
            return true;
    return false;
}

size_t CHostListener::Pending() const
{
    size_t n = 0;
    for (const auto& a : m_accepts)
        n += a->pending ? 1 : 0;
    return n;
}

void CHostListener::Close()
{
    m_socket.Reset();
}

// CSocket owns one Winsock socket and closes it exactly once; move-only.
// Not shared between threads: its owner guards it.
#pragma once
#include <winsock2.h>
#include <utility>

class CSocket
{
public:
    CSocket() : m_socket(INVALID_SOCKET) {}
    explicit CSocket(SOCKET s) : m_socket(s) {}
    ~CSocket() { Reset(); }
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;
    CSocket(CSocket&& other) noexcept : m_socket(other.Release()) {}
    CSocket& operator=(CSocket&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }

    SOCKET Get() const { return m_socket; }
    bool IsValid() const { return m_socket != INVALID_SOCKET; }
    explicit operator bool() const { return IsValid(); }

    SOCKET Release()
    {
        SOCKET s = m_socket;
        m_socket = INVALID_SOCKET;
        return s;
    }
    void Reset(SOCKET s = INVALID_SOCKET)
    {
        if (m_socket != INVALID_SOCKET)
            closesocket(m_socket);
        m_socket = s;
    }

private:
    SOCKET m_socket;
};

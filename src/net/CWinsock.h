// CWinsock holds one reference on the process's Winsock library for the
// lifetime of its owner (WSAStartup at construction, WSACleanup at the end).
// Any thread; Winsock counts the references itself.
#pragma once
#include <winsock2.h>

class CWinsock
{
public:
    CWinsock()
    {
        WSADATA data;
        m_started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~CWinsock()
    {
        if (m_started)
            WSACleanup();
    }
    CWinsock(const CWinsock&) = delete;
    CWinsock& operator=(const CWinsock&) = delete;

    bool IsStarted() const { return m_started; }

private:
    bool m_started;
};

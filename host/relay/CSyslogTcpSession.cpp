/*
 * Puts each message on the session's output stream behind its length in decimal, and reports its
 * number as taken once the count of sent bytes reaches its end.
 */
#include "CSyslogTcpSession.h"
#include <cstdio>

void CSyslogTcpSession::OnConnected()
{
    SetState(kUp);
}

bool CSyslogTcpSession::OnReceived(const char*, size_t)
{
    return true; // a collector has nothing to say here; whatever it sends is ignored
}

void CSyslogTcpSession::Add(const char* message, uint32_t length, uint64_t number)
{
    char head[16];
    const int n = snprintf(head, sizeof head, "%lu ", static_cast<unsigned long>(length));
    Out().append(head, size_t(n));
    Out().append(message, length);
    // Recorded after both appends, so end lies behind the message's last byte.
    m_frames.push_back(Frame{StreamTotal(), number});
}

void CSyslogTcpSession::OnSent()
{
    while (!m_frames.empty() && m_frames.front().end <= SentTotal())
    {
        SetTaken(m_frames.front().number);
        m_frames.pop_front();
    }
}

// CSyslogTcpSession: syslog over TCP with octet-counting framing: every
// message goes out as "MSG-LEN SP SYSLOG-MSG". The collector answers nothing,
// so a message counts as taken once its last byte has left for the network;
// what a collector that dies meanwhile had not read is lost with it. The
// relay's worker thread alone uses it; no lock.
#pragma once
#include "CRelaySession.h"
#include <deque>

class CSyslogTcpSession : public CRelaySession
{
public:
    void Add(const char* message, uint32_t length, uint64_t number) override;

protected:
    void OnConnected() override;
    bool OnReceived(const char* bytes, size_t n) override;
    void OnSent() override;

private:
    struct Frame
    {
        uint64_t end; // stream offset just behind it
        uint64_t number;
    };
    std::deque<Frame> m_frames; // added, not wholly sent
};

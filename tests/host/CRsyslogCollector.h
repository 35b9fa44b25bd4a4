// CRsyslogCollector: a real rsyslogd of the test's own, on two loopback ports
// of its own (imtcp and imrelp), writing every message it takes as one line
// "APP-NAME|MSGID|severity|facility|HOSTNAME|STRUCTURED-DATA|TIMESTAMP|MSG"
// to a file. Its config, pid file, work folder and output live in a fresh
// folder under /tmp; it runs natively, started, stopped and killed through
// tests/support/unix_helper.sh (CUnixMount::RunHelper). One test thread uses it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CRsyslogCollector
{
public:
    struct Line
    {
        std::string appName, msgId, severity, facility, hostname, sd, timestamp, msg;
    };

    CRsyslogCollector();
    ~CRsyslogCollector(); // stops it and removes the folder
    CRsyslogCollector(const CRsyslogCollector&) = delete;
    CRsyslogCollector& operator=(const CRsyslogCollector&) = delete;

    // Starts rsyslogd and waits until both ports take connections.
    [[nodiscard]] bool Start();
    // Ends it with SIGTERM (Stop) or SIGKILL (Kill), waiting until it is gone.
    [[nodiscard]] bool Stop();
    [[nodiscard]] bool Kill();

    uint16_t TcpPort() const { return m_tcpPort; }
    uint16_t RelpPort() const { return m_relpPort; }
    // Every line written so far (a torn last line is left out).
    std::vector<Line> Lines() const;
    // How many lines are there so far (cheaper than Lines).
    size_t LineCount() const;
    // Waits up to ms until at least n lines are there (and a moment more for
    // stragglers); the lines.
    std::vector<Line> WaitLines(size_t n, unsigned ms) const;
    // What rsyslogd said about itself, for failure messages.
    std::string OwnOutput() const;

private:
    std::string m_dir; // Unix path
    uint16_t m_tcpPort = 0, m_relpPort = 0;
    bool m_running = false;
};

// CRsyslogCollector: a real rsyslogd of the test's own, on two loopback ports
// of its own (imtcp and imrelp, in the clear or both over TLS), writing every message it takes as one line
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

    // Listening on address (127.0.0.1 or ::1).
    explicit CRsyslogCollector(const std::string& address = "127.0.0.1");
    ~CRsyslogCollector(); // stops it and removes the folder
    CRsyslogCollector(const CRsyslogCollector&) = delete;
    CRsyslogCollector& operator=(const CRsyslogCollector&) = delete;

    // Both ports speak TLS from the next Start on, showing certificate name
    // (NAME.pem and NAME.key of the Unix folder certDir, whose ca.pem is the
    // CA); with clientCerts the collector takes only clients with a
    // certificate from that CA.
    void UseTls(const std::string& certDir, const std::string& name, bool clientCerts = false);
    // The config rsyslogd runs with (as Start writes it).
    std::string Config() const;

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
    std::string m_address;
    std::string m_certDir, m_cert; // TLS when m_cert is set
    bool m_clientCerts = false;
    uint16_t m_tcpPort = 0, m_relpPort = 0;
    bool m_running = false;
};

/*
 * Runs an rsyslog daemon on a given address, takes syslog over plain TCP and RELP, and hands back
 * what it logged as parsed lines. The constructor picks a scratch directory and two ports. TLS, if
 * wanted, must be set before Start, which writes the configuration and launches the daemon through
 * a helper command. Received messages reach the caller only through messages.log in that
 * directory, so they can still be read after Stop or Kill, but not after the destructor has
 * removed the directory.
 */
#include "CRsyslogCollector.h"
#include "CUnixMount.h"
#include "TestSockets.h"
#include <windows.h>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>

namespace
{
std::atomic<unsigned> g_count{0};

void WriteText(const std::wstring& path, const std::string& text)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD wrote = 0;
    WriteFile(f, text.data(), DWORD(text.size()), &wrote, nullptr);
    CloseHandle(f);
}

// Yields an empty string when the file does not exist yet, so a log nobody has written to counts
// as zero lines.
std::string ReadText(const std::string& unixPath)
{
    const std::wstring wide = CUnixMount::ToWindows(unixPath); // ASCII: our own names
    std::ifstream in(std::string(wide.begin(), wide.end()), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A connection to port of address (IPv4 or IPv6) is taken.
bool Takes(const std::string& address, uint16_t port)
{
    addrinfo hints = {};
    // The address must be a literal; no name lookup takes place. The family of the result then
    // decides between an IPv4 and an IPv6 socket.
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return false;
    CSocket s(socket(found->ai_family, SOCK_STREAM, IPPROTO_TCP));
    const bool taken =
        s.IsValid() && connect(s.Get(), found->ai_addr, int(found->ai_addrlen)) == 0;
    freeaddrinfo(found);
    return taken;
}
} // namespace

CRsyslogCollector::CRsyslogCollector(const std::string& address) : m_address(address)
{
    // The counter separates collectors created within one process in the same tick; the process id
    // separates test processes running side by side.
    m_dir = "/tmp/tavro_rsyslog_" + std::to_string(GetCurrentProcessId()) + "_" +
            std::to_string(g_count++) + "_" + std::to_string(GetTickCount());
    CreateDirectoryW(CUnixMount::ToWindows(m_dir).c_str(), nullptr);
    CWinsock winsock;
    // Both listeners are alive at once, so the two ports differ. They go out of scope with the
    // constructor, before the daemon needs to bind.
    net_test::Listener a, b; // two ports nobody else has right now
    m_tcpPort = a.Port();
    m_relpPort = b.Port();
}

// Only stores the choice; Config reads it when Start runs. An empty name leaves both inputs
// without TLS.
void CRsyslogCollector::UseTls(const std::string& certDir, const std::string& name,
                               bool clientCerts)
{
    m_certDir = certDir;
    m_cert = name;
    m_clientCerts = clientCerts;
}

std::string CRsyslogCollector::Config() const
{
    const std::string ca = m_certDir + "/ca.pem", cert = m_certDir + "/" + m_cert + ".pem",
                      key = m_certDir + "/" + m_cert + ".key";
    const bool tls = !m_cert.empty();
    std::string tcpTls, relpTls;
    if (tls)
    {
        tcpTls = " streamDriver.name=\"gtls\" streamDriver.mode=\"1\" streamDriver.authMode=\"" +
                 std::string(m_clientCerts ? "x509/certvalid" : "anon") +
                 "\" streamDriver.CAFile=\"" + ca + "\" streamDriver.certFile=\"" + cert +
                 "\" streamDriver.keyFile=\"" + key + "\"";
        relpTls = " tls=\"on\" tls.cacert=\"" + ca + "\" tls.mycert=\"" + cert +
                  "\" tls.myprivkey=\"" + key + "\"" +
                  (m_clientCerts ? " tls.authmode=\"certvalid\"" : "");
    }
    return "global(workDirectory=\"" + m_dir +
           "\")\n"
           // Each message is written before it is answered: what a collector
           // acknowledged survives its kill.
           "main_queue(queue.type=\"Direct\")\n"
           "module(load=\"imtcp\")\n"
           // librelp's GnuTLS side insists on a client certificate once the
           // collector has one of its own; its OpenSSL side asks for one only
           // with an authmode.
           "module(load=\"imrelp\"" +
           std::string(tls ? " tls.tlslib=\"openssl\"" : "") +
           ")\n"
           "template(name=\"fields\" type=\"string\" string=\"%app-name%|%msgid%|%syslogseverity%|"
           "%syslogfacility%|%hostname%|%structured-data%|%timereported:::date-rfc3339%|%msg%\\n\")\n"
           "input(type=\"imtcp\" address=\"" +
           m_address + "\" port=\"" + std::to_string(m_tcpPort) + "\"" + tcpTls +
           ")\n"
           "input(type=\"imrelp\" address=\"" +
           m_address + "\" port=\"" + std::to_string(m_relpPort) + "\"" + relpTls +
           ")\n"
           "action(type=\"omfile\" file=\"" +
           m_dir + "/messages.log\" template=\"fields\")\n";
}

CRsyslogCollector::~CRsyslogCollector()
{
    if (m_running)
        (void)Kill(); // nothing more to do about one that will not die
    CUnixMount::RunHelper("rmtree " + m_dir);
}

bool CRsyslogCollector::Start()
{
    WriteText(CUnixMount::ToWindows(m_dir + "/rsyslog.conf"), Config());
    if (CUnixMount::RunHelper("rsyslog-start " + m_dir) != 0)
        return false;
    // Set before the ports are probed, so a daemon that was launched but never answers is still
    // killed by the destructor.
    m_running = true;
    CWinsock winsock;
    for (int i = 0; i < 200; ++i)
    {
        // Both inputs must accept before the collector counts as started. The pauses alone allow
        // 200 * 50 ms = 10 s.
        if (Takes(m_address, m_tcpPort) && Takes(m_address, m_relpPort))
            return true;
        Sleep(50);
    }
    return false;
}

bool CRsyslogCollector::Stop()
{
    m_running = false;
    return CUnixMount::RunHelper("rsyslog-stop " + m_dir) == 0;
}

bool CRsyslogCollector::Kill()
{
    m_running = false;
    return CUnixMount::RunHelper("rsyslog-kill " + m_dir) == 0;
}

std::vector<CRsyslogCollector::Line> CRsyslogCollector::Lines() const
{
    const std::string text = ReadText(m_dir + "/messages.log");
    std::vector<Line> out;
    size_t at = 0;
    // Only text closed by a newline becomes a line; a last record still being written is left out.
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    {
        std::string f[8];
        size_t from = at;
        for (int i = 0; i < 7; ++i)
        {
            const size_t bar = text.find('|', from);
            // The search runs over the whole text, so a bar past the newline belongs to a later
            // record and must not be taken.
            if (bar == std::string::npos || bar > end)
                break;
            f[i] = text.substr(from, bar - from);
            from = bar + 1;
        }
        // The message is whatever follows the seventh bar, so it may contain bars itself:
        // "app|id|6|16|host|-|time|a|b" gives "a|b" here.
        f[7] = text.substr(from, end - from);
        out.push_back(Line{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]});
    }
    return out;
}

size_t CRsyslogCollector::LineCount() const
{
    const std::string text = ReadText(m_dir + "/messages.log");
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

std::vector<CRsyslogCollector::Line> CRsyslogCollector::WaitLines(size_t n, unsigned ms) const
{
    const DWORD start = GetTickCount();
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms. On timeout the lines present are returned, possibly fewer than n.
    while (LineCount() < n && GetTickCount() - start < ms)
        Sleep(20);
    Sleep(200); // duplicates that were still on their way
    return Lines();
}

std::string CRsyslogCollector::OwnOutput() const
{
    return ReadText(m_dir + "/rsyslogd.out");
}

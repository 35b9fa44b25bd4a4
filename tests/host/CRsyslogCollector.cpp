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

std::string ReadText(const std::string& unixPath)
{
    const std::wstring wide = CUnixMount::ToWindows(unixPath); // ASCII: our own names
    std::ifstream in(std::string(wide.begin(), wide.end()), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Both ports take a connection.
bool Listening(uint16_t a, uint16_t b)
{
    return net_test::ConnectTo(a).IsValid() && net_test::ConnectTo(b).IsValid();
}
} // namespace

CRsyslogCollector::CRsyslogCollector()
{
    m_dir = "/tmp/tavro_rsyslog_" + std::to_string(GetCurrentProcessId()) + "_" +
            std::to_string(g_count++) + "_" + std::to_string(GetTickCount());
    CreateDirectoryW(CUnixMount::ToWindows(m_dir).c_str(), nullptr);
    CWinsock winsock;
    net_test::Listener a, b; // two ports nobody else has right now
    m_tcpPort = a.Port();
    m_relpPort = b.Port();
    const std::string config =
        "global(workDirectory=\"" + m_dir +
        "\")\n"
        // Each message is written before it is answered: what a collector
        // acknowledged survives its kill.
        "main_queue(queue.type=\"Direct\")\n"
        "module(load=\"imtcp\")\n"
        "module(load=\"imrelp\")\n"
        "template(name=\"fields\" type=\"string\" string=\"%app-name%|%msgid%|%syslogseverity%|"
        "%syslogfacility%|%hostname%|%structured-data%|%timereported:::date-rfc3339%|%msg%\\n\")\n"
        "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" +
        std::to_string(m_tcpPort) +
        "\")\n"
        "input(type=\"imrelp\" address=\"127.0.0.1\" port=\"" +
        std::to_string(m_relpPort) +
        "\")\n"
        "action(type=\"omfile\" file=\"" +
        m_dir + "/messages.log\" template=\"fields\")\n";
    WriteText(CUnixMount::ToWindows(m_dir + "/rsyslog.conf"), config);
}

CRsyslogCollector::~CRsyslogCollector()
{
    if (m_running)
        (void)Kill(); // nothing more to do about one that will not die
    CUnixMount::RunHelper("rmtree " + m_dir);
}

bool CRsyslogCollector::Start()
{
    if (CUnixMount::RunHelper("rsyslog-start " + m_dir) != 0)
        return false;
    m_running = true;
    CWinsock winsock;
    for (int i = 0; i < 200; ++i)
    {
        if (Listening(m_tcpPort, m_relpPort))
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
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    {
        std::string f[8];
        size_t from = at;
        for (int i = 0; i < 7; ++i)
        {
            const size_t bar = text.find('|', from);
            if (bar == std::string::npos || bar > end)
                break;
            f[i] = text.substr(from, bar - from);
            from = bar + 1;
        }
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
    while (LineCount() < n && GetTickCount() - start < ms)
        Sleep(20);
    Sleep(200); // duplicates that were still on their way
    return Lines();
}

std::string CRsyslogCollector::OwnOutput() const
{
    return ReadText(m_dir + "/rsyslogd.out");
}

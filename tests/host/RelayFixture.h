// The fixture of the relay tests against a real rsyslogd: a copy of
// TavroHost.exe with the [Relay] lines of the case in its Tavro.ini, its own
// log, loggers linked to it, and a collector on ports of its own. One test
// thread uses it.
#pragma once
#include "CRsyslogCollector.h"
#include "LinkedServer.h"
#include "ServerFiles.h"
#include "TavroTestSupport.h"
#include "TestSockets.h"
#include <cstdio>
#include <map>
#include <thread>
#include <memory>
#include <string>

namespace relay_test
{
using namespace tavro_test;
using namespace net_test;

// The numbers of the messages "<tag> NNNNN ..." among lines, each with how
// often it came.
inline std::map<int, int> Received(const std::vector<CRsyslogCollector::Line>& lines, const char* tag)
{
    std::map<int, int> seen;
    const std::string prefix = std::string(tag) + " ";
    for (const CRsyslogCollector::Line& l : lines)
        if (l.msg.compare(0, prefix.size(), prefix) == 0)
            ++seen[atoi(l.msg.c_str() + prefix.size())];
    return seen;
}

class RelayTest : public ::testing::Test
{
protected:
    // The [Relay] lines of the server's Tavro.ini, beside a copy of
    // TavroHost.exe in the test's folder (its log folder the default one).
    void WriteIni(const std::string& lines)
    {
        m_exe = ServerCopy(host.Path(), "[Relay]\r\n" + lines);
        ASSERT_FALSE(m_exe.empty());
    }
    std::string Target(bool relp) const
    {
        return "Target=127.0.0.1:" +
               std::to_string(relp ? collector.RelpPort() : collector.TcpPort()) + "\r\n" +
               "Protocol=" + (relp ? "relp" : "tcp") + "\r\n";
    }
    void StartServer(int idleSeconds = 60)
    {
        // The first start takes a free port; a restart takes the same one
        // again, so that the loggers find it.
        const auto arguments = [&](uint16_t port) {
            return L"--port " + std::to_wstring(port) + L" --idle-exit " +
                   std::to_wstring(idleSeconds);
        };
        if (!m_port)
            server = StartOnFreePort(m_exe, arguments, &m_port);
        else
            server = StartListening(m_exe, arguments(m_port), m_port);
        ASSERT_TRUE(server) << "the server never listened";
    }
    ITavro* Logger(const char* module) { return LinkedLogger(m_port, module); }
    static void Done(ITavro* log)
    {
        Tavro_Close(log, 0);
        Tavro_FreeObject(log);
    }
    std::wstring LogFolder() const { return host / L"Log\\TavroHost"; }
    std::string OwnLog() const { return ReadWholeFile(LogFolder() + L"\\TavroHost.log"); }
    // Waits until the server's own log says text (its lines reach the file
    // within a moment).
    bool LogSays(const std::string& text) const
    {
        return WaitFor([&] { return OwnLog().find(text) != std::string::npos; }, 10000);
    }
    // Waits until the server's file for module has n lines.
    bool ServerWrote(const char* module, size_t n)
    {
        const std::string name = ExeStem() + "_" + module + ".log";
        const std::wstring file = LogFolder() + L"\\" + std::wstring(name.begin(), name.end());
        return WaitFor([&] { return RecordLines(ReadWholeFile(file)).size() >= n; }, 60000);
    }
    void StartCollector() { ASSERT_TRUE(collector.Start()) << collector.OwnOutput(); }
    // Logs n lines "<tag> NNNNN<pad>" through a logger of module and waits
    // until the server has written them to its file.
    void LogThroughServer(const char* module, const char* tag, int n, const std::string& pad = "")
    {
        ITavro* log = Logger(module);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(1, Tavro_LogFmtStrA(log, 3, "%s %05d%s", tag, i, pad.c_str()));
        Done(log);
        ASSERT_TRUE(ServerWrote(module, size_t(n)));
    }

    // 20 000 lines "line NNNNN" over 4 s while the collector is killed after
    // one second and started again a second later: none lost, at most a RELP
    // window twice; prints the figures under protocol's name.
    void LogAcrossACollectorRestart(const char* protocol)
    {
        const int kRecords = 20000;
        ITavro* log = Logger("RESTART");
        std::thread collectorLife(
            [&]
            {
                Sleep(1000);
                EXPECT_TRUE(collector.Kill());
                Sleep(1000);
                EXPECT_TRUE(collector.Start()) << collector.OwnOutput();
            });
        const DWORD start = GetTickCount();
        for (int i = 0; i < kRecords; ++i)
        {
            ASSERT_EQ(1, Tavro_LogFmtStrA(log, 3, "line %05d", i));
            if (i % 50 == 49)
                while (GetTickCount() - start < DWORD(i + 1) / 5)
                    Sleep(1);
        }
        collectorLife.join();
        Done(log);

        std::map<int, int> seen;
        WaitFor(
            [&]
            {
                seen = Received(collector.Lines(), "line");
                return seen.size() >= size_t(kRecords);
            },
            60000);
        seen = Received(collector.WaitLines(0, 0), "line");
        size_t duplicates = 0;
        for (const auto& s : seen)
            duplicates += size_t(s.second - 1);
        const size_t lost = size_t(kRecords) - seen.size();
        printf("relay %s across a collector restart: %d sent, %zu arrived, %zu lost, %zu "
               "duplicates\n",
               protocol, kRecords, seen.size(), lost, duplicates);
        EXPECT_EQ(0u, lost) << OwnLog();
        // Only messages sent and not yet answered come twice: at most a window.
        EXPECT_LE(duplicates, size_t(1024));
    }

    CWinsock winsock;
    CTestDir host;
    CRsyslogCollector collector;
    std::unique_ptr<HostProcess> server;
    std::wstring m_exe;
    uint16_t m_port = 0;
};
} // namespace relay_test

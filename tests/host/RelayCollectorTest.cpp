// TavroHost.exe relaying to a real rsyslogd: every record of a logger with
// the link on arrives once with its fields, over tcp and over relp; RELP
// across a collector that is killed and started again; a collector that is
// down at first, one that stops reading and one that keeps refusing a
// message; a full spool and its loss message; a spool left by an earlier run;
// and [Relay] settings the server can't use. Each case runs its
// own copy of TavroHost.exe (with its Tavro.ini) and its own collector on
// ports the system hands out; the restart case prints its loss and duplicate
// figures (relay_bench measures the throughput).
#include "CRelpFraming.h"
#include "CRsyslogCollector.h"
#include "LinkedServer.h"
#include "ServerFiles.h"
#include "TavroTestSupport.h"
#include "TestSockets.h"
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace tavro_test;
using namespace net_test;

namespace
{
// The numbers of the messages "<tag> NNNNN ..." among lines, each with how
// often it came.
std::map<int, int> Received(const std::vector<CRsyslogCollector::Line>& lines, const char* tag)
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
        if (!m_port)
            m_port = UnusedPort();
        server = StartListening(m_exe,
                                L"--port " + std::to_wstring(m_port) + L" --idle-exit " +
                                    std::to_wstring(idleSeconds),
                                m_port);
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

    CWinsock winsock;
    CTestDir host;
    CRsyslogCollector collector;
    std::unique_ptr<HostProcess> server;
    std::wstring m_exe;
    uint16_t m_port = 0;
};

class RelayProtocol : public RelayTest, public ::testing::WithParamInterface<bool>
{
};
} // namespace

TEST_P(RelayProtocol, EveryRecordArrivesOnceWithItsFields)
{
    const bool relp = GetParam();
    StartCollector();
    WriteIni(Target(relp) + "Facility=16\r\nHostname=relay-test\r\n");
    StartServer();
    const int kRecords = 5000;
    ITavro* log = Logger("RELAYED");
    for (int i = 0; i < kRecords; ++i)
        ASSERT_EQ(1, Tavro_LogFmtStrA(log, unsigned(i % 6), "rec %05d of the relay", i));
    const unsigned char bytes[20] = {'A', 'B', 0, 1, 2};
    ASSERT_EQ(1, Tavro_LogBufData(log, 4, bytes, sizeof bytes, 2, nullptr));
    Done(log);

    const std::vector<CRsyslogCollector::Line> lines = collector.WaitLines(kRecords + 1, 60000);
    ASSERT_EQ(size_t(kRecords + 1), lines.size()) << collector.OwnOutput() << OwnLog();
    const unsigned severity[6] = {5, 3, 4, 6, 7, 7};
    std::set<int> seen;
    const std::string thread = "thread=\"" + std::to_string(GetCurrentThreadId()) + "\"";
    for (int i = 0; i < kRecords; ++i)
    {
        const CRsyslogCollector::Line& l = lines[size_t(i)];
        int n = -1;
        ASSERT_EQ(1, sscanf(l.msg.c_str(), "rec %d of the relay", &n)) << l.msg;
        ASSERT_TRUE(seen.insert(n).second) << "twice: " << l.msg;
        ASSERT_EQ(i, n) << "out of order";
        ASSERT_EQ(ExeStem(), l.appName);
        ASSERT_EQ("RELAYED", l.msgId);
        ASSERT_EQ(std::to_string(severity[n % 6]), l.severity) << l.msg;
        ASSERT_EQ("16", l.facility); // local0
        ASSERT_EQ("relay-test", l.hostname);
        ASSERT_NE(std::string::npos, l.sd.find(thread)) << l.sd;
        ASSERT_NE(std::string::npos, l.sd.find("kind=\"text\"")) << l.sd;
        ASSERT_EQ(l.timestamp.size(), strlen("2024-03-05T07:08:09.010+01:00")) << l.timestamp;
    }
    // The dump's lines, joined with LF (which rsyslog shows as #012).
    const CRsyslogCollector::Line& dump = lines.back();
    EXPECT_EQ("7", dump.severity);
    EXPECT_NE(std::string::npos, dump.sd.find("kind=\"data\""));
    EXPECT_EQ(0u, dump.msg.find("--> 20(0x00000014) Bytes#01200000000h: 41 42 00 01 02 00"))
        << dump.msg;
    EXPECT_NE(std::string::npos, dump.msg.find(": AB..............#01200000010h: 00 00 00 00"))
        << dump.msg;
}

INSTANTIATE_TEST_SUITE_P(Protocols, RelayProtocol, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p)
                         { return std::string(p.param ? "Relp" : "Tcp"); });

TEST_F(RelayTest, RelpCarriesEveryRecordAcrossACollectorRestart)
{
    StartCollector();
    WriteIni(Target(true) + "Retry=1\r\n");
    StartServer();
    const int kRecords = 20000;
    ITavro* log = Logger("RESTART");
    // 20 000 lines over 4 s; the collector is killed after one second and
    // started again a second later.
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
    printf("relay relp across a collector restart: %d sent, %zu arrived, %zu lost, %zu "
           "duplicates\n",
           kRecords, seen.size(), lost, duplicates);
    EXPECT_EQ(0u, lost) << OwnLog();
    // Only messages sent and not yet answered come twice: at most a window.
    EXPECT_LE(duplicates, size_t(1024));
    EXPECT_TRUE(LogSays("lost the collector")) << OwnLog();
}

TEST_F(RelayTest, ACollectorDownAtFirstGetsEveryRecordOnceItStarts)
{
    WriteIni(Target(false) + "Retry=1\r\n");
    StartServer();
    LogThroughServer("LATE", "late", 1000);
    EXPECT_TRUE(LogSays("can't reach the collector")) << OwnLog();
    StartCollector();
    const std::map<int, int> seen = Received(collector.WaitLines(1000, 30000), "late");
    ASSERT_EQ(1000u, seen.size()) << OwnLog();
    for (const auto& s : seen)
        ASSERT_EQ(1, s.second) << s.first;
}

TEST_F(RelayTest, ACollectorThatStopsReadingSlowsNeitherLoggersNorFiles)
{
    Listener stalled; // takes the connection and never reads from it
    WriteIni("Target=127.0.0.1:" + std::to_string(stalled.Port()) + "\r\n");
    StartServer();
    // 100 000 records, far more than the connection's buffers hold: the
    // server's file gets them all while the relay's messages wait.
    LogThroughServer("STALLED", "stalled", 100000, " " + std::string(100, 's'));
}

TEST_F(RelayTest, AFullSpoolDropsTheOldestAndSaysHowMany)
{
    WriteIni(Target(false) + "Retry=1\r\nSpool Size=1\r\n");
    StartServer();
    const int kRecords = 30000; // about 8 MiB of messages for a spool of 1 MiB
    LogThroughServer("FULL", "full", kRecords, " " + std::string(200, 'p'));
    Sleep(500);
    StartCollector();
    std::vector<CRsyslogCollector::Line> lines;
    const std::string loss = " messages were dropped: the relay spool was full";
    ASSERT_TRUE(WaitFor(
        [&]
        {
            lines = collector.Lines();
            return !lines.empty() && lines.back().msg.find(loss) != std::string::npos;
        },
        30000))
        << OwnLog();
    const CRsyslogCollector::Line& last = lines.back();
    EXPECT_EQ("TavroHost", last.appName);
    EXPECT_EQ("relay", last.msgId);
    EXPECT_EQ("4", last.severity);
    const int dropped = atoi(last.msg.c_str());
    const std::map<int, int> seen = Received(lines, "full");
    ASSERT_GT(dropped, 0);
    // What arrived is the newest part, whole and once each.
    ASSERT_EQ(size_t(kRecords - dropped), seen.size());
    EXPECT_EQ(dropped, seen.begin()->first);
    EXPECT_EQ(kRecords - 1, seen.rbegin()->first);
    EXPECT_TRUE(LogSays(std::to_string(dropped) + loss)) << OwnLog();
}

TEST_F(RelayTest, ARestartedServerSendsWhatItsSpoolHeld)
{
    WriteIni(Target(true) + "Retry=1\r\n");
    StartServer(1);
    LogThroughServer("HELD", "held", 500);
    // Without a client and with the collector away it stays: its spool holds messages.
    Sleep(3000);
    EXPECT_FALSE(server->WaitExit(0));
    server->Kill();
    StartCollector();
    StartServer(1); // no client: it sends what it found and then quits
    const std::map<int, int> seen = Received(collector.WaitLines(500, 30000), "held");
    ASSERT_EQ(500u, seen.size()) << OwnLog();
    DWORD code = 99;
    ASSERT_TRUE(server->WaitExit(30000, &code));
    EXPECT_EQ(0u, code);
    EXPECT_TRUE(LogSays("500 messages waiting in it")) << OwnLog();
}

namespace
{
// A RELP collector of the test's own on loopback: it answers every message
// 200 and keeps it, except those holding refuse, which it answers 500 before
// it ends the session (taking nothing more of it).
class RefusingCollector
{
public:
    explicit RefusingCollector(const std::string& refuse)
        : m_refuse(refuse), m_thread([this] { Serve(); })
    {
    }
    ~RefusingCollector()
    {
        m_stop = true;
        m_thread.join();
    }
    uint16_t Port() const { return m_listener.Port(); }
    std::vector<std::string> Taken()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_taken;
    }
    int Refusals() const { return m_refusals; }

private:
    void Serve()
    {
        while (!m_stop)
        {
            CSocket c = m_listener.Accept(100);
            CRelpFraming in;
            bool open = c.IsValid();
            while (open && !m_stop)
            {
                char buf[65536];
                if (!Readable(c.Get(), 50))
                    continue;
                const int n = recv(c.Get(), buf, sizeof buf, 0);
                open = n > 0;
                if (open)
                    in.Feed(buf, size_t(n));
                CRelpFraming::Frame f;
                while (open && in.Next(&f) == CRelpFraming::kFrame)
                {
                    std::string answer = "200 OK";
                    if (f.command == "open")
                        answer += "\nrelp_version=0\ncommands=syslog";
                    else if (f.data.find(m_refuse) != std::string::npos)
                    {
                        answer = "500 not taken";
                        ++m_refusals;
                        open = false;
                    }
                    else if (f.command == "syslog")
                    {
                        std::lock_guard<std::mutex> hold(m_lock);
                        m_taken.push_back(f.data);
                    }
                    std::string out;
                    CRelpFraming::Append(&out, f.txnr, "rsp", answer.data(), answer.size());
                    send(c.Get(), out.data(), int(out.size()), 0);
                }
            }
        }
    }

    const std::string m_refuse;
    Listener m_listener;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_refusals{0};
    std::mutex m_lock;
    std::vector<std::string> m_taken;
    std::thread m_thread; // last: it starts once the rest is there
};
} // namespace

TEST_F(RelayTest, AMessageTheCollectorKeepsRefusingCostsOnlyThatMessage)
{
    RefusingCollector refusing("poison");
    WriteIni("Target=127.0.0.1:" + std::to_string(refusing.Port()) +
             "\r\nProtocol=relp\r\nRetry=1\r\n");
    StartServer();
    ITavro* log = Logger("REFUSED");
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(1, Tavro_LogFmtStrA(log, 3, "before %d", i));
    ASSERT_EQ(1, Tavro_LogRawStrA(log, 3, "poison"));
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(1, Tavro_LogFmtStrA(log, 3, "after %d", i));
    Done(log);
    ASSERT_TRUE(WaitFor([&] { return refusing.Taken().size() >= 10; }, 30000)) << OwnLog();
    EXPECT_EQ(3, refusing.Refusals());
    const std::vector<std::string> taken = refusing.Taken();
    ASSERT_EQ(10u, taken.size());
    for (int i = 0; i < 10; ++i)
    {
        const std::string want = (i < 5 ? "before " : "after ") + std::to_string(i % 5);
        EXPECT_EQ(want, taken[size_t(i)].substr(taken[size_t(i)].size() - want.size()));
    }
    EXPECT_TRUE(LogSays("the collector refused a message 3 times")) << OwnLog();
}

namespace
{
struct BadRelay
{
    const char* name;
    const char* lines;
    const char* why; // in TavroHost.log
};
void PrintTo(const BadRelay& b, std::ostream* os)
{
    *os << b.name;
}
class RelayMisconfigured : public RelayTest, public ::testing::WithParamInterface<BadRelay>
{
};
} // namespace

TEST_P(RelayMisconfigured, TheServerStillServesAndSaysWhy)
{
    WriteIni(GetParam().lines);
    StartServer();
    LogThroughServer("SERVED", "served", 10);
    EXPECT_TRUE(LogSays(GetParam().why)) << OwnLog();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, RelayMisconfigured,
    ::testing::Values(BadRelay{"BadAddress", "Target=127.0.0.300:514\r\n",
                               "[Relay] Target=127.0.0.300:514: not IP:port"},
                      BadRelay{"PortZero", "Target=127.0.0.1:0\r\n",
                               "[Relay] Target=127.0.0.1:0: not IP:port"},
                      BadRelay{"UnknownProtocol", "Target=127.0.0.1:514\r\nProtocol=udp\r\n",
                               "[Relay] Protocol=udp: neither tcp nor relp; the relay is off"}));

// TavroHost.exe's relay says what goes wrong on its way to the collector: a
// collector that is connected but takes nothing is told after Retry seconds,
// and again when it takes messages; a stray file in the spool folder is moved
// aside and costs no record. The collector here is a plain loopback listener
// that reads the octet-counted messages of Protocol=tcp, so that the test can
// stop reading at will. Each case runs a copy of TavroHost.exe in a folder of
// its own on a port the system handed out.
#include "LinkedServer.h"
#include "ServerFiles.h"
#include "TavroTestSupport.h"
#include "TestSockets.h"
#include <thread>

using namespace tavro_test;
using namespace net_test;

namespace
{
class RelayBounds : public ::testing::Test
{
protected:
    void StartCopy(const std::string& relayLines)
    {
        const std::wstring exe = ServerCopy(dir.Path(), "[Relay]\r\nTarget=127.0.0.1:" +
                                                            std::to_string(collector.Port()) +
                                                            "\r\nProtocol=tcp\r\n" + relayLines);
        ASSERT_FALSE(exe.empty());
        for (int attempt = 0; attempt < 5 && !server; ++attempt)
        {
            m_port = UnusedPort();
            server = StartListening(exe, L"--port " + std::to_wstring(m_port), m_port);
        }
        ASSERT_TRUE(server) << "the server never listened";
    }
    std::wstring Folder() const { return dir / L"Log\\TavroHost"; }
    std::string OwnLog() const { return ReadWholeFile(Folder() + L"\\TavroHost.log"); }
    bool OwnLogSays(const std::string& text, DWORD ms = 30000) const
    {
        return WaitFor([&] { return OwnLog().find(text) != std::string::npos; }, ms);
    }
    // Logs n records "<tag> <i><pad>" through the server and closes.
    void Log(const char* module, const char* tag, int n, const std::string& pad = "")
    {
        ITavro* log = LinkedLogger(m_port, module);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(1, Tavro_LogFmtStrA(log, 3, "%s %d%s", tag, i, pad.c_str()));
        Tavro_Close(log, 0);
        Tavro_FreeObject(log);
    }
    // Reads what the collector's connection sends for up to ms, until text
    // has come n times.
    std::string Drain(SOCKET s, const std::string& text, size_t n, DWORD ms)
    {
        WaitFor(
            [&]
            {
                m_received += ReadBytes(s, 1u << 20, 50);
                return CountOf(m_received, text) >= n;
            },
            ms);
        return m_received;
    }

    Listener collector;
    CTestDir dir;
    std::unique_ptr<HostProcess> server;
    CWinsock winsock;
    uint16_t m_port = 0;
    std::string m_received;
};
} // namespace

// Proves: a collector that keeps its connection but stops reading is noted in
// TavroHost.log after Retry seconds without progress (not before: the log
// shows no such line while it still reads), and again once it takes messages;
// every record then arrives.
TEST_F(RelayBounds, ACollectorThatStopsReadingIsToldAndSoIsItsReturn)
{
    StartCopy("Retry=2\r\n");
    Log("EARLY", "early", 10);
    CSocket link = collector.Accept(20000);
    ASSERT_TRUE(link.IsValid());
    Drain(link.Get(), " early ", 10, 20000);
    EXPECT_EQ(0u, CountOf(OwnLog(), "has taken no message")) << OwnLog();
    // Far more than the connection's buffers hold, and nobody reads.
    const int kRecords = 60000;
    Log("STALL", "stall", kRecords, " " + std::string(200, 's'));
    ASSERT_TRUE(OwnLogSays("has taken no message for 2 s (it is connected); ")) << OwnLog();
    EXPECT_NE(std::string::npos, OwnLog().find("relay: the collector at 127.0.0.1:" +
                                               std::to_string(collector.Port())));
    EXPECT_EQ(1u, CountOf(OwnLog(), "has taken no message")) << "told once";
    const std::string got = Drain(link.Get(), "stall " + std::to_string(kRecords - 1) + " ", 1,
                                  120000);
    EXPECT_EQ(size_t(kRecords), CountOf(got, " stall "));
    EXPECT_TRUE(OwnLogSays("takes messages again after ")) << OwnLog();
}

// Proves: an empty ffffffffffffffff.spool in the spool folder, which a counter
// taken from its name would wrap, is moved aside and said; every later record
// is relayed, and after a restart too.
TEST_F(RelayBounds, AStraySpoolFileCostsNoRecord)
{
    ASSERT_TRUE(CreateDirectoryW((dir / L"Log").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(Folder().c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((Folder() + L"\\Relay").c_str(), nullptr));
    {
        CFileHandle stray(CreateFileW((Folder() + L"\\Relay\\ffffffffffffffff.spool").c_str(),
                                      GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(stray.IsValid());
    }
    StartCopy("Retry=1\r\n");
    Log("STRAY", "stray", 20);
    CSocket link = collector.Accept(20000);
    ASSERT_TRUE(link.IsValid());
    const std::string got = Drain(link.Get(), " stray 19", 1, 30000);
    EXPECT_EQ(20u, CountOf(got, " stray ")) << OwnLog();
    EXPECT_TRUE(OwnLogSays("relay: moved the spool file ffffffffffffffff.spool aside as "
                           "ffffffffffffffff.spool.bad"));
    EXPECT_TRUE(FileExists(Folder() + L"\\Relay\\ffffffffffffffff.spool.bad"));
    EXPECT_EQ(0u, CountOf(OwnLog(), "18446744073709551")) << OwnLog();

    // The next run finds the spool as this one left it.
    server->Kill();
    server.reset();
    link.Reset();
    m_received.clear();
    StartCopy("Retry=1\r\n");
    Log("AGAIN", "again", 20);
    CSocket second = collector.Accept(20000);
    ASSERT_TRUE(second.IsValid());
    EXPECT_EQ(20u, CountOf(Drain(second.Get(), " again 19", 1, 30000), " again "));
    EXPECT_EQ(0u, CountOf(OwnLog(), "18446744073709551")) << OwnLog();
}

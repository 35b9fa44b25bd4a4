// TavroHost.exe keeps within bounds whatever its clients and its Tavro.ini
// do: a typo in a setting takes the default instead of turning it off; a
// record whose bytes stop coming ends its client; records not yet whole hold
// at most Max Pending, and a client beyond it waits instead of being refused.
// Each case runs a copy of TavroHost.exe in a folder of its own with a
// Tavro.ini beside it, on a port the system handed out a moment before.
#include "LinkedServer.h"
#include "ServerFiles.h"
#include "TavroTestSupport.h"
#include "TestSockets.h"
#include "WireBytes.h"
#include <atomic>
#include <thread>

using namespace tavro_test;
using namespace net_test;

namespace
{
class HostBounds : public ::testing::Test
{
protected:
    // A server copy in dir with ini beside it, on a free port.
    void StartCopy(const std::string& ini, const std::wstring& more = L"")
    {
        const std::wstring exe = ServerCopy(dir.Path(), ini);
        ASSERT_FALSE(exe.empty());
        for (int attempt = 0; attempt < 5 && !server; ++attempt)
        {
            m_port = UnusedPort();
            server = StartListening(exe, L"--port " + std::to_wstring(m_port) + L" " + more, m_port);
        }
        ASSERT_TRUE(server) << "the server never listened";
    }
    std::wstring Folder() const { return dir / L"Log\\TavroHost"; }
    std::wstring ServerFile(const std::string& process, const std::string& module) const
    {
        return Folder() + L"\\" + WideName(process + "_" + module + ".log");
    }
    std::string OwnLog() const { return ReadWholeFile(Folder() + L"\\TavroHost.log"); }
    bool OwnLogSays(const std::string& text, DWORD ms = 20000, size_t times = 1) const
    {
        return WaitFor([&] { return CountOf(OwnLog(), text) >= times; }, ms);
    }

    CTestDir dir;
    std::unique_ptr<HostProcess> server;
    CWinsock winsock;
    uint16_t m_port = 0;
};
} // namespace

// Proves: Idle Exit, Max Payload and Max Clients written as no number at all
// take their defaults, not 0 (quit at once, drop every record, serve one
// logger); the log says so, and its settings line shows the values in force,
// the cache after its own fallback included.
TEST_F(HostBounds, SettingsWithTyposTakeTheirDefaults)
{
    StartCopy("[Host]\r\nIdle Exit=abc\r\nMax Payload=abc\r\nMax Clients=abc\r\nMax "
              "Pending=x\r\n[Options]\r\nLocal File Cache Size=999\r\n");
    ITavro* a = LinkedLogger(m_port, "TYPOA");
    ITavro* b = LinkedLogger(m_port, "TYPOB");
    ASSERT_EQ(1, Tavro_LogRawStrA(a, 3, std::string(100000, 'a').c_str())); // above 0 bytes
    ASSERT_EQ(1, Tavro_LogRawStrA(b, 3, "second logger"));
    Sleep(2000);
    EXPECT_FALSE(server->WaitExit(0)) << "the server quit";
    Tavro_Close(a, 0);
    Tavro_Close(b, 0);
    Tavro_FreeObject(a);
    Tavro_FreeObject(b);
    EXPECT_EQ(1u, WaitRecordLines(ServerFile(ExeStem(), "TYPOA"), 1, 20000).size());
    EXPECT_EQ(1u, WaitRecordLines(ServerFile(ExeStem(), "TYPOB"), 1, 20000).size());
    const std::string own = OwnLog();
    for (const char* want : {"[Host] Idle Exit=abc: not a number; the default 60 is used",
                             "[Host] Max Payload=abc: not a number; the default 16777216 is used",
                             "[Host] Max Clients=abc: not a number; the default 4096 is used",
                             "[Host] Max Pending=x: not a number; the default 256 is used",
                             "Idle Exit 60 s, Max Payload 16777216 bytes, Max Clients 4096, Max "
                             "Pending 256 MiB"})
    {
        EXPECT_NE(std::string::npos, own.find(want)) << want << "\n" << own;
    }
    // The cache of 999 MiB is used when the heap gives it, else 4 MiB; the
    // settings line shows the one used.
    const bool fellBack = own.find("Local File Cache Size 999 MiB can't be had") != std::string::npos;
    EXPECT_NE(std::string::npos,
              own.find(fellBack ? "Local File Cache Size 4 MiB" : "Local File Cache Size 999 MiB"))
        << own;
    EXPECT_EQ(0u, CountOf(own, "refused a connection"));
}

namespace
{
// A raw client: connects to port and sends bytes (that fit the connection's
// buffers).
CSocket SendRaw(uint16_t port, const std::string& bytes)
{
    CSocket s = ConnectTo(port);
    EXPECT_TRUE(s.IsValid());
    if (s)
    {
        EXPECT_EQ(int(bytes.size()), send(s.Get(), bytes.data(), int(bytes.size()), 0));
    }
    return s;
}

WireRecord Data(size_t bytes, char fill)
{
    WireRecord r;
    r.kind = kRecordData;
    r.payload.assign(bytes, fill);
    return r;
}
} // namespace

// Proves: a record whose bytes stop coming ends its client 10 s later, with
// the reason in the log (how much of the record or of its header came);
// nothing of it is written, and a client that only keeps quiet between
// records stays.
TEST_F(HostBounds, ARecordWhoseBytesStopEndsItsClient)
{
    StartCopy("");
    const std::string header = Text("cut").Bytes().substr(0, 30);
    WireRecord big = Data(1000, 'c');
    CSocket inHeader = SendRaw(m_port, HelloBytes("raw", "HEADER") + header);
    CSocket inPayload =
        SendRaw(m_port, HelloBytes("raw", "PAYLOAD") + Text("whole").Bytes() +
                            big.Bytes().substr(0, 560));
    CSocket quiet = SendRaw(m_port, HelloBytes("raw", "QUIET") + Text("one").Bytes());
    const DWORD start = GetTickCount();
    EXPECT_TRUE(PeerClosed(inHeader.Get(), 30000));
    EXPECT_TRUE(PeerClosed(inPayload.Get(), 30000));
    const DWORD took = GetTickCount() - start;
    printf("[ figures  ] clients with a record cut short ended after %.1f s\n", took / 1000.0);
    EXPECT_GE(took, 9000u) << "ended before 10 s without bytes";
    EXPECT_TRUE(OwnLogSays("module HEADER) after ")) << OwnLog();
    EXPECT_NE(std::string::npos,
              OwnLog().find("sent 30 bytes of a record's header, then nothing for 10 s"))
        << OwnLog();
    EXPECT_NE(std::string::npos,
              OwnLog().find("sent 560 of the 1060 bytes of a record, then nothing for 10 s"))
        << OwnLog();
    const std::vector<std::string> lines = WaitRecordLines(ServerFile("raw", "PAYLOAD"), 1, 5000);
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("] whole"));
    EXPECT_FALSE(PeerClosed(quiet.Get(), 100)) << "a quiet client between records was ended";
    EXPECT_EQ(1u, RecordLines(ReadWholeFile(ServerFile("raw", "QUIET"))).size());
}

// Proves: with Max Pending reached, a client whose record needs more memory
// is not read (nor refused, nor ended while it waits, however long) until
// memory comes free; then its record is written whole. The log says when
// clients began and ended waiting.
TEST_F(HostBounds, AClientBeyondMaxPendingWaitsAndIsServed)
{
    StartCopy("[Host]\r\nMax Pending=1\r\n");
    // The first holds most of a 3 MiB record and sends a byte every 2 s.
    WireRecord first = Data(3u << 20, 'f');
    const std::string firstBytes = HelloBytes("raw", "FIRST") + first.Bytes();
    const size_t held = firstBytes.size() - 8;
    CSocket a = ConnectTo(m_port);
    ASSERT_TRUE(a.IsValid());
    std::thread sender(
        [&]
        {
            send(a.Get(), firstBytes.data(), int(held), 0);
            for (size_t i = held; i < firstBytes.size() - 1; ++i)
            {
                Sleep(2000);
                send(a.Get(), firstBytes.data() + i, 1, 0);
            }
        });
    ASSERT_TRUE(OwnLogSays("process raw, module FIRST"));
    Sleep(500);
    // The second's whole 2 MiB record is sent meanwhile; it waits.
    const std::string secondBytes = HelloBytes("raw", "SECOND") + Data(2u << 20, 's').Bytes();
    CSocket b = ConnectTo(m_port);
    ASSERT_TRUE(b.IsValid());
    std::thread second([&] { send(b.Get(), secondBytes.data(), int(secondBytes.size()), 0); });
    ASSERT_TRUE(OwnLogSays("any other whose record needs more is not read until memory comes free"))
        << OwnLog();
    sender.join(); // some 14 s: past the 10 s that would end a client whose bytes stop
    EXPECT_TRUE(RecordLines(ReadWholeFile(ServerFile("raw", "SECOND"))).empty());
    ASSERT_EQ(1, send(a.Get(), firstBytes.data() + firstBytes.size() - 1, 1, 0));
    // A data record shows as a dump of many lines.
    EXPECT_FALSE(WaitRecordLines(ServerFile("raw", "FIRST"), 1, 20000).empty());
    EXPECT_FALSE(WaitRecordLines(ServerFile("raw", "SECOND"), 1, 20000).empty()) << OwnLog();
    second.join();
    EXPECT_TRUE(OwnLogSays("no client waits for memory any more"));
    EXPECT_FALSE(PeerClosed(a.Get(), 100));
    EXPECT_FALSE(PeerClosed(b.Get(), 100));
    EXPECT_EQ(0u, CountOf(OwnLog(), "then nothing for 10 s")) << OwnLog();
    EXPECT_EQ(0u, CountOf(OwnLog(), "no memory for a unit")) << OwnLog();
}

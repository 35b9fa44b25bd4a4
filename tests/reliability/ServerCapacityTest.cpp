// TavroHost.exe under many connections: 4096 quiet clients held after their
// hello (a quiet logger is normal: it may log once an hour) while a normal
// client is served, and 150 clients that announce 16 MiB records and send
// only part of them. The server runs inside a job that ends it with the test
// (tests/support/HostProcess), on a port the system hands out; the test runs
// alone, as it holds some 8200 sockets between it and the server.
#include "CWatchdog.h"
#include "ServerLaunch.h"
#include "ServerFiles.h"
#include "TavroTestSupport.h"
#include "TestSockets.h"
#include "WireBytes.h"

using namespace tavro_test;
using namespace net_test;

namespace
{
const unsigned kLinkOnly =
    TAVRO_OPT_SERVER_LINK | TAVRO_OPT_NO_SERVER_START | TAVRO_OPT_TIME_COLUMN;
const double kMiB = 1024.0 * 1024.0;

double Seconds(LARGE_INTEGER a, LARGE_INTEGER b)
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return double(b.QuadPart - a.QuadPart) / double(f.QuadPart);
}

class ServerCapacity : public ::testing::Test
{
protected:
    void Start(const std::wstring& more)
    {
        server = StartHostOnFreePort(logs.Path(), 60, &m_port, more);
        ASSERT_TRUE(server) << "the server never listened";
    }
    std::string OwnLog() const { return ReadWholeFile(logs / L"TavroHost.log"); }
    // Connects and sends each bytes(i); the connections that took them.
    size_t Connect(int n, const std::function<std::string(int)>& bytes)
    {
        for (int i = 0; i < n; ++i)
        {
            CSocket s = ConnectTo(m_port);
            if (!s)
                break;
            const std::string b = bytes(i);
            if (send(s.Get(), b.data(), int(b.size()), 0) != int(b.size()))
                break;
            held.push_back(std::move(s));
        }
        return held.size();
    }
    // Milliseconds from a normal logger's Open until its record is in the
    // server's file.
    double ServeNormalClient(const char* module)
    {
        LARGE_INTEGER a, b;
        QueryPerformanceCounter(&a);
        ITavro* log = Tavro_CreateObject();
        Tavro_SetProperty(log, TAVRO_PROP_OPTIONS, 4, kLinkOnly);
        Tavro_SetProperty(log, TAVRO_PROP_SERVER_PORT, 4, m_port);
        TavroOpenParams p = CallbackParams(TAVRO_LEVEL_VERBOSE, module);
        EXPECT_EQ(1, Tavro_Open(log, &p));
        EXPECT_EQ(1, Tavro_LogRawStrA(log, 3, "served"));
        Tavro_Close(log, 0);
        Tavro_FreeObject(log);
        char stem[MAX_PATH];
        GetModuleFileNameA(nullptr, stem, MAX_PATH);
        std::string name = strrchr(stem, '\\') + 1;
        name = name.substr(0, name.rfind('.')) + "_" + module + ".log";
        const std::wstring file = logs / std::wstring(name.begin(), name.end());
        EXPECT_TRUE(
            WaitFor([&] { return RecordLines(ReadWholeFile(file)).size() == 1; }, 30000, 5));
        QueryPerformanceCounter(&b);
        return Seconds(a, b) * 1000.0;
    }

    CTestDir logs;
    std::unique_ptr<HostProcess> server;
    std::vector<CSocket> held;
    CWinsock winsock;
    uint16_t m_port = 0;
};
} // namespace

// Proves: 4096 clients that send their hello and then nothing are all held
// (each with a file of its own) while a normal logger is served within 1 s;
// the next connection beyond Max Clients is refused at once; the server's
// memory stays under 64 MiB throughout.
TEST_F(ServerCapacity, FourThousandQuietClientsAndANormalOneServed)
{
    const int kQuiet = 4096;
    Start(L"--max-clients " + std::to_wstring(kQuiet + 1));
    CWatchdog watchdog(240000, "4096 quiet clients");
    LARGE_INTEGER a, b;
    QueryPerformanceCounter(&a);
    ASSERT_EQ(size_t(kQuiet), Connect(kQuiet,
                                      [](int i)
                                      {
                                          char module[12];
                                          snprintf(module, sizeof module, "Q%04d", i);
                                          return HelloBytes("quiet", module);
                                      }));
    ASSERT_TRUE(WaitFor([&] { return CountOf(OwnLog(), ": process quiet, module Q") == kQuiet; },
                        120000, 200))
        << "not every hello was taken";
    QueryPerformanceCounter(&b);
    const PROCESS_MEMORY_COUNTERS held4096 = server->Memory();

    const double servedMs = ServeNormalClient("NORMAL");
    EXPECT_LT(servedMs, 1000.0) << "the normal client waited";

    // With one more quiet client every place is taken: the next is refused.
    ASSERT_EQ(size_t(kQuiet + 1), Connect(1, [](int) { return HelloBytes("quiet", "LAST"); }));
    CSocket extra = ConnectTo(m_port);
    ASSERT_TRUE(extra.IsValid());
    EXPECT_TRUE(PeerClosed(extra.Get(), 10000)) << "a client beyond Max Clients was kept";

    const PROCESS_MEMORY_COUNTERS m = server->Memory();
    EXPECT_LT(double(m.PeakWorkingSetSize), 64 * kMiB);
    EXPECT_LT(double(m.PeakPagefileUsage), 64 * kMiB);
    printf("[ figures  ] %d quiet clients held after %.1f s; server working set %.1f MiB, "
           "private %.1f MiB (peak %.1f / %.1f MiB); a normal client served in %.0f ms\n",
           kQuiet, Seconds(a, b), held4096.WorkingSetSize / kMiB, held4096.PagefileUsage / kMiB,
           m.PeakWorkingSetSize / kMiB, m.PeakPagefileUsage / kMiB, servedMs);

    // Their going is told too.
    held.clear();
    EXPECT_TRUE(WaitFor([&] { return CountOf(OwnLog(), "closed by the client") > size_t(kQuiet); },
                        120000, 200));
}

// Proves: 150 clients that each announce a 16 MiB record and send only 64 KiB
// of it cost the server what they sent, not what they announced (its memory
// stays under 64 MiB); a normal client is served meanwhile, and when they go
// nothing of their cut records is written.
TEST_F(ServerCapacity, ClientsAnnouncingLargeRecordsCostWhatTheySend)
{
    const int kClients = 150;
    Start(L"");
    CWatchdog watchdog(180000, "150 clients announcing 16 MiB records");
    ASSERT_EQ(size_t(kClients), Connect(kClients,
                                        [](int i)
                                        {
                                            WireRecord big;
                                            big.kind = kRecordData;
                                            big.lengthField = 16 << 20;
                                            char module[12];
                                            snprintf(module, sizeof module, "BIG%03d", i);
                                            return HelloBytes("large", module) + big.Bytes() +
                                                   std::string(64 << 10, 'b');
                                        }));
    ASSERT_TRUE(WaitFor([&] { return CountOf(OwnLog(), ": process large, module BIG") == kClients; },
                        60000, 100));
    Sleep(500); // their bytes are in
    const PROCESS_MEMORY_COUNTERS m = server->Memory();
    const double servedMs = ServeNormalClient("BESIDE");
    EXPECT_LT(servedMs, 1000.0);
    EXPECT_LT(double(m.PagefileUsage), 64 * kMiB);
    EXPECT_LT(double(m.WorkingSetSize), 64 * kMiB);
    printf("[ figures  ] %d clients holding 64 KiB of an announced 16 MiB record: server working "
           "set %.1f MiB, private %.1f MiB; a normal client served in %.0f ms\n",
           kClients, m.WorkingSetSize / kMiB, m.PagefileUsage / kMiB, servedMs);

    held.clear();
    // Each went without a record taken.
    EXPECT_TRUE(WaitFor(
        [&] { return CountOf(OwnLog(), ": 0 records, 0 bytes; closed by the client") == kClients; },
        60000, 100));
    const std::vector<std::string> lines =
        RecordLines(ReadWholeFile(logs / L"large_BIG000.log")); // its notes only
    EXPECT_TRUE(lines.empty());
}

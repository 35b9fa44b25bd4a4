// TavroHost.exe against clients that leave the largest records unfinished:
// 40 clients each send all but one byte of a 16 MiB record and stop, 640 MiB
// for a Max Pending of 256 MiB. Each is ended 10 s after its bytes stop being
// read, the server's memory comes back, and a normal logger's 4 MiB record is
// written meanwhile. The server runs inside a job that ends it with the test
// (tests/support/HostProcess) on a port the system handed out; the test runs
// alone, as it moves some 650 MiB over loopback.
#include "CWatchdog.h"
#include "HostProcess.h"
#include "ServerFiles.h"
#include "TavroTestSupport.h"
#include "TestSockets.h"
#include "WireBytes.h"
#include <algorithm>
#include <atomic>
#include <thread>

using namespace tavro_test;
using namespace net_test;

namespace
{
const unsigned kLinkOnly =
    TAVRO_OPT_SERVER_LINK | TAVRO_OPT_NO_SERVER_START | TAVRO_OPT_TIME_COLUMN;
const double kMiB = 1024.0 * 1024.0;
} // namespace

// Proves: 40 clients leaving a 16 MiB record unfinished are each ended about
// 10 s after the server stopped getting their bytes (the later ones wait,
// unread, while the first hold the memory), none is refused for memory, the
// server's memory returns to within 64 MiB of where it started, and a normal
// logger's 4 MiB record reaches its file meanwhile.
TEST(ServerPending, ClientsLeavingLargeRecordsUnfinishedAreEndedAndCostNothingAfter)
{
    CTestDir logs;
    CWinsock winsock;
    std::unique_ptr<HostProcess> server;
    uint16_t port = 0;
    for (int attempt = 0; attempt < 5 && !server; ++attempt)
    {
        port = UnusedPort();
        server.reset(new HostProcess(BinDirectory() + L"\\TavroHost.exe",
                                     HostArguments(port, logs.Path(), 60)));
        if (!server->Started() ||
            !WaitFor([&] { return server->WaitExit(0) || ConnectTo(port).IsValid(); }, 30000) ||
            server->WaitExit(0))
            server.reset();
    }
    ASSERT_TRUE(server) << "the server never listened";
    CWatchdog watchdog(300000, "40 clients leaving 16 MiB records unfinished");
    Sleep(500);
    const PROCESS_MEMORY_COUNTERS before = server->Memory();

    const int kClients = 40;
    WireRecord big;
    big.kind = kRecordData;
    big.lengthField = 16 << 20;
    const std::string payload((16u << 20) - 1, 'u'); // all but one byte, shared by every sender
    std::vector<double> endedAfter(kClients, -1.0);
    std::atomic<int> sentAll(0);
    const DWORD start = GetTickCount();
    // The server's memory while they come and go.
    std::atomic<bool> sampling(true);
    size_t peakWorkingSet = 0, peakPrivate = 0;
    std::thread sampler(
        [&]
        {
            while (sampling)
            {
                const PROCESS_MEMORY_COUNTERS m = server->Memory();
                peakWorkingSet = std::max(peakWorkingSet, size_t(m.WorkingSetSize));
                peakPrivate = std::max(peakPrivate, size_t(m.PagefileUsage));
                Sleep(100);
            }
        });
    std::vector<std::thread> senders;
    for (int i = 0; i < kClients; ++i)
        senders.emplace_back(
            [&, i]
            {
                CSocket s = ConnectTo(port);
                if (!s)
                    return;
                char module[12];
                snprintf(module, sizeof module, "CUT%02d", i);
                const std::string head = HelloBytes("cut", module) + big.Bytes();
                if (send(s.Get(), head.data(), int(head.size()), 0) != int(head.size()))
                    return;
                size_t at = 0;
                while (at < payload.size())
                {
                    const int n = send(s.Get(), payload.data() + at,
                                       int(std::min<size_t>(payload.size() - at, 1u << 20)), 0);
                    if (n <= 0)
                        return;
                    at += size_t(n);
                }
                // From here on the record is left unfinished.
                const DWORD left = GetTickCount();
                ++sentAll;
                if (PeerClosed(s.Get(), 120000))
                    endedAfter[size_t(i)] = double(GetTickCount() - left) / 1000.0;
            });

    // A normal logger meanwhile, its record of 4 MiB.
    Sleep(1000);
    ITavro* log = Tavro_CreateObject();
    Tavro_SetProperty(log, TAVRO_PROP_OPTIONS, 4, kLinkOnly);
    Tavro_SetProperty(log, TAVRO_PROP_SERVER_PORT, 4, port);
    TavroOpenParams p = CallbackParams(TAVRO_LEVEL_VERBOSE, "NORMAL");
    ASSERT_EQ(1, Tavro_Open(log, &p));
    const std::string text(4u << 20, 'n');
    const DWORD logged = GetTickCount();
    ASSERT_EQ(1, Tavro_LogRawStrA(log, 3, text.c_str()));
    const std::wstring normalFile = logs / (WideName(ExeStem()) + L"_NORMAL.log");
    const bool written = WaitFor(
        [&]
        {
            const std::vector<std::string> lines = RecordLines(ReadWholeFile(normalFile));
            return lines.size() == 1 && lines[0].size() > text.size();
        },
        120000, 50);
    const double normalSeconds = double(GetTickCount() - logged) / 1000.0;
    EXPECT_TRUE(written) << "the normal logger's record never came";
    Tavro_Close(log, 0);
    Tavro_FreeObject(log);

    for (std::thread& t : senders)
        t.join();
    const double allSeconds = double(GetTickCount() - start) / 1000.0;
    sampling = false;
    sampler.join();
    EXPECT_EQ(kClients, sentAll.load());
    double worst = 0;
    for (int i = 0; i < kClients; ++i)
    {
        EXPECT_GE(endedAfter[size_t(i)], 0.0) << "client " << i << " was never ended";
        EXPECT_LT(endedAfter[size_t(i)], 30.0) << "client " << i;
        worst = std::max(worst, endedAfter[size_t(i)]);
    }
    const std::string own = ReadWholeFile(logs / L"TavroHost.log");
    EXPECT_TRUE(WaitFor(
        [&]
        {
            return CountOf(ReadWholeFile(logs / L"TavroHost.log"),
                         "sent 16777275 of the 16777276 bytes of a record, then nothing for 10 "
                         "s") == size_t(kClients);
        },
        30000));
    EXPECT_EQ(0u, CountOf(own, "no memory for a unit"));
    Sleep(1000);
    const PROCESS_MEMORY_COUNTERS after = server->Memory();
    EXPECT_LT(double(after.PagefileUsage), double(before.PagefileUsage) + 64 * kMiB);
    printf("[ figures  ] %d clients leaving 16 MiB records unfinished: each ended at most %.1f s "
           "after its last byte went (all within %.1f s of the first connection); a normal "
           "logger's 4 MiB record written after %.1f s; server private memory %.1f MiB before, "
           "%.1f MiB after, at most %.1f MiB (working set at most %.1f MiB)\n",
           kClients, worst, allSeconds, normalSeconds, before.PagefileUsage / kMiB,
           after.PagefileUsage / kMiB, peakPrivate / kMiB, peakWorkingSet / kMiB);
    EXPECT_LT(double(peakPrivate), 256 * kMiB + 64 * kMiB) << "more than Max Pending held";
}

// The log-server link under faults: the server killed or stalled while host
// threads log, and two host processes that start the server at once. The
// servers run inside jobs that end them with the test (tests/support/HostProcess),
// each on a port the system hands out.
#include "CFileLines.h"
#include "CSequenceLedger.h"
#include "CWatchdog.h"
#include "ServerLaunch.h"
#include "ServerFiles.h"
#include "TavroTestSupport.h"
#include "TestSockets.h"
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

using namespace tavro_test;
using namespace net_test;

namespace
{
const unsigned kThreads = 4;

// "k<thread> <number>" at the start of a message, with padding after it.
bool ReadTag(const char* message, unsigned* thread, unsigned* number)
{
    return sscanf(message, "k%1u %7u", thread, number) == 2 && *thread < kThreads;
}

struct LinkSink
{
    CSequenceLedger ledger{kThreads};
    std::atomic<unsigned> seen{0};

    static void CALLBACK Callback(const TavroCallbackData* d, UINT_PTR user1, UINT_PTR)
    {
        LinkSink* self = reinterpret_cast<LinkSink*>(user1);
        unsigned t = 0, n = 0;
        if (ReadTag(d->message, &t, &n))
            self->ledger.Note(t, n);
        ++self->seen;
    }
};

// The numbers of each thread in a log file written as "[time] k<t> <n> ...";
// the server's own notes and the logger's line for a lost link are counted
// in *notes (when given), not as records.
CSequenceLedger FileLedger(const std::wstring& path, size_t* lines, size_t* notes = nullptr)
{
    CSequenceLedger ledger(kThreads);
    *lines = 0;
    if (notes)
        *notes = 0;
    CFileLines::ForEach(path,
                        [&](const std::string& line)
                        {
                            if (IsServerNote(line) || IsLinkLost(line))
                            {
                                if (notes)
                                    ++*notes;
                                return;
                            }
                            ++*lines;
                            const size_t at = line.find("] k");
                            unsigned t = 0, n = 0;
                            if (at != std::string::npos && ReadTag(line.c_str() + at + 2, &t, &n))
                                ledger.Note(t, n);
                            else
                                ledger.Note(kThreads, 0); // counts as misordered
                        });
    return ledger;
}

class LinkFault : public ::testing::Test
{
protected:
    void SetUp() override
    {
        obj = Tavro_CreateObject();
        ASSERT_NE(nullptr, obj);
        TavroCallbackInfo info = {&LinkSink::Callback, reinterpret_cast<UINT_PTR>(&sink), 0};
        Tavro_SetCallBack(obj, &info);
    }
    void TearDown() override { Tavro_FreeObject(obj); }

    // Opens with the file, the callback and the link to port (no server of
    // its own started).
    int OpenLinked(uint16_t port)
    {
        Tavro_SetProperty(obj, TAVRO_PROP_OPTIONS, 4,
                          TAVRO_OPT_SERVER_LINK | TAVRO_OPT_NO_SERVER_START |
                              TAVRO_OPT_TIME_COLUMN);
        Tavro_SetProperty(obj, TAVRO_PROP_SERVER_PORT, 4, port);
        TavroOpenParams p = CallbackParams(TAVRO_LEVEL_VERBOSE, "LINKED");
        p.fileOutput = 1;
        wcscpy(p.logPath, (local / L"own.log").c_str());
        return Tavro_Open(obj, &p);
    }

    // kThreads threads log each messages of about size characters; during()
    // runs on this thread once every thread has logged a quarter of them.
    void LogFromThreads(int each, size_t size, const std::function<void()>& during)
    {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        std::atomic<int> quarter{0};
        std::vector<std::thread> threads;
        const std::string padding(size > 12 ? size - 12 : 0, 'p');
        for (unsigned t = 0; t < kThreads; ++t)
            threads.emplace_back(
                [&, t]
                {
                    std::vector<double> mine;
                    for (int i = 0; i < each; ++i)
                    {
                        if (i == each / 4)
                            ++quarter;
                        LARGE_INTEGER a, b;
                        QueryPerformanceCounter(&a);
                        const int ok =
                            Tavro_LogFmtStrA(obj, 3, "k%u %07d %s", t, i, padding.c_str());
                        QueryPerformanceCounter(&b);
                        refused += ok != 1;
                        mine.push_back(double(b.QuadPart - a.QuadPart) * 1000.0 /
                                       double(frequency.QuadPart));
                    }
                    std::lock_guard<std::mutex> hold(callsLock);
                    calls.insert(calls.end(), mine.begin(), mine.end());
                });
        WaitFor([&] { return quarter.load() == int(kThreads); }, 120000);
        during();
        for (auto& t : threads)
            t.join();
        std::sort(calls.begin(), calls.end());
    }

    double Worst() const { return calls.empty() ? 0 : calls.back(); }
    double Percentile999() const { return calls.empty() ? 0 : calls[calls.size() * 999 / 1000]; }

    CTestDir logs, local;
    ITavro* obj = nullptr;
    LinkSink sink;
    std::atomic<int> refused{0};
    std::mutex callsLock;
    std::vector<double> calls;
};
} // namespace

// Proves: killing TavroHost.exe while 4 threads log through a logger with
// file, callback and link neither blocks a logging call (none near a second)
// nor costs the file or the callback a record: both hold every message once
// and in order per thread; what the server wrote before it died is in order,
// without repeats.
TEST_F(LinkFault, ServerKilledWhileFourThreadsLog)
{
    uint16_t port = 0;
    const std::unique_ptr<HostProcess> server = StartHostOnFreePort(logs.Path(), 60, &port);
    ASSERT_TRUE(server) << "the server never listened";
    ASSERT_TRUE(WaitFor([&] { return OpenLinked(port) == 1; }, 30000)) << "no server to link to";
    CWatchdog watchdog(120000, "logging while the server is killed");
    const int kEach = 20000;
    const std::wstring theirFile = logs / L"reliability_link_tests_LINKED.log";
    bool reached = false;
    LogFromThreads(kEach, 100,
                   [&]
                   {
                       // Killed once its file shows that records arrive.
                       reached = WaitFor(
                           [&]
                           {
                               size_t n = 0;
                               FileLedger(theirFile, &n);
                               return n > 0;
                           },
                           30000);
                       server->Kill();
                   });
    LARGE_INTEGER a, b, f;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&a);
    EXPECT_EQ(1, Tavro_Close(obj, 0));
    QueryPerformanceCounter(&b);

    EXPECT_EQ(0, refused.load());
    EXPECT_LT(Worst(), 1000.0) << "a logging call waited";
    EXPECT_TRUE(sink.ledger.Complete(kEach)) << sink.ledger.Describe();
    size_t lines = 0, lost = 0;
    const CSequenceLedger file = FileLedger(local / L"own.log", &lines, &lost);
    EXPECT_TRUE(file.Complete(kEach)) << file.Describe();
    // The kill may come so late that Close ends the link before the logger
    // meets its end; if it meets it, the file says so once.
    EXPECT_LE(lost, 1u) << "the file says at most once that the link was lost";
    EXPECT_TRUE(reached) << "nothing reached the server before it was killed";
    size_t serverLines = 0;
    const CSequenceLedger theirs = FileLedger(theirFile, &serverLines);
    EXPECT_EQ(0u, theirs.Misordered()) << theirs.Describe();
    printf("[ figures  ] %u threads x %d messages; server killed once its file showed records; "
           "calls max %.3f "
           "ms, 99.9%% %.3f ms; Close %.1f ms; file %zu lines, server %zu lines\n",
           kThreads, kEach, Worst(), Percentile999(),
           double(b.QuadPart - a.QuadPart) * 1000.0 / double(f.QuadPart), lines, serverLines);
}

// Proves: a server that takes the connection and then never reads lets no
// logging call block (the worker alone waits, until the link counts as
// broken); the file and the callback still get every message, and Close(0)
// returns after that wait rather than hanging.
TEST_F(LinkFault, StalledServerWhileFourThreadsLog)
{
    Listener stalled;
    ASSERT_TRUE(stalled.IsValid());
    CSocket peer;
    std::thread acceptor([&] { peer = stalled.Accept(30000); });
    ASSERT_EQ(1, OpenLinked(stalled.Port()));
    acceptor.join();
    ASSERT_TRUE(peer.IsValid());
    CWatchdog watchdog(120000, "logging into a stalled server");
    const int kEach = 6000; // some 24 MiB, far more than the socket buffers hold
    LogFromThreads(kEach, 1000, [] {});
    LARGE_INTEGER a, b, f;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&a);
    EXPECT_EQ(1, Tavro_Close(obj, 0));
    QueryPerformanceCounter(&b);
    const double closeMs = double(b.QuadPart - a.QuadPart) * 1000.0 / double(f.QuadPart);

    EXPECT_EQ(0, refused.load());
    EXPECT_LT(Worst(), 1000.0) << "a logging call waited for the stalled link";
    EXPECT_LT(closeMs, 60000.0);
    EXPECT_TRUE(sink.ledger.Complete(kEach)) << sink.ledger.Describe();
    size_t lines = 0, lost = 0;
    const CSequenceLedger file = FileLedger(local / L"own.log", &lines, &lost);
    EXPECT_TRUE(file.Complete(kEach)) << file.Describe();
    EXPECT_EQ(1u, lost) << "the file says once that the link was lost";
    printf("[ figures  ] %u threads x %d messages of 1000 characters into a server that reads "
           "nothing: calls max %.3f ms, 99.9%% %.3f ms; Close %.2f s; file %zu lines\n",
           kThreads, kEach, Worst(), Percentile999(), closeMs / 1000.0, lines);
}

// Proves: two host processes started at the same moment, each with the link
// on and each starting TavroHost.exe from its folder, end up with one server
// between them: the second server finds the port taken and quits, both hosts'
// loggers connect to the one that listens, and every record of both reaches
// its file there; then the server quits once idle.
TEST(TwoHosts, StartedAtOnceShareOneServer)
{
    CTestDir dir;
    for (const wchar_t* name : {L"TavroExitHost.exe", L"Tavro.dll", L"TavroHost.exe"})
        ASSERT_TRUE(
            CopyFileW((BinDirectory() + L"\\" + name).c_str(), (dir / name).c_str(), FALSE));
    const std::string ini = "[Server]\r\nConnect=1\r\nPort=" + std::to_string(UnusedPort()) +
                            "\r\nConnect Timeout=60000\r\n[Host]\r\nIdle Exit=2\r\n";
    ASSERT_TRUE(CTestDir::WriteAll(dir / L"Tavro.ini", ini));
    const std::wstring eventName =
        L"TavroReliabilityTwoHosts_" + std::to_wstring(GetCurrentProcessId());
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
    ASSERT_NE(nullptr, go);
    const int kMessages = 2000;
    CWatchdog watchdog(180000, "two hosts sharing a server");
    std::unique_ptr<HostProcess> hosts[2];
    const wchar_t* modules[2] = {L"ONE", L"TWO"};
    for (int i = 0; i < 2; ++i)
        hosts[i].reset(new HostProcess(dir / L"TavroExitHost.exe",
                                       L"link \"" + (dir / (std::wstring(modules[i]) + L".log")) +
                                           L"\" " + std::to_wstring(kMessages) + L" 0 " +
                                           modules[i] + L" " + eventName));
    ASSERT_TRUE(hosts[0]->Started() && hosts[1]->Started());

    // Both have logged half their messages through the link when both server
    // files hold them; by then only one server runs in each host's job.
    const std::wstring one = dir / L"Log\\TavroHost\\TavroExitHost_ONE.log";
    const std::wstring two = dir / L"Log\\TavroHost\\TavroExitHost_TWO.log";
    auto lines = [](const std::wstring& path)
    {
        size_t n = 0; // the records' lines; the server's notes of its clients apart
        CFileLines::ForEach(path, [&](const std::string& line) { n += !IsServerNote(line); });
        return n;
    };
    const bool halfway =
        WaitFor([&] { return lines(one) >= kMessages / 2 && lines(two) >= kMessages / 2; }, 90000);
    // The second server quits once it finds the port taken; on a slow first
    // start of the system it may still be on its way out when the halves are in.
    (void)WaitFor([&] { return hosts[0]->ActiveProcesses() + hosts[1]->ActiveProcesses() <= 3; },
                  30000);
    const DWORD running = hosts[0]->ActiveProcesses() + hosts[1]->ActiveProcesses();
    SetEvent(go);
    DWORD codes[2] = {99, 99};
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_TRUE(hosts[i]->WaitExit(90000, &codes[i]));
    }
    CloseHandle(go);
    EXPECT_TRUE(halfway) << "the servers' files never held both halves; the server's log:\n"
                         << ReadWholeFile(dir / L"Log\\TavroHost\\TavroHost.log");
    EXPECT_EQ(0u, codes[0]);
    EXPECT_EQ(0u, codes[1]);
    EXPECT_EQ(3u, running) << "two hosts and one server while both were linked";
    const DWORD started = hosts[0]->TotalProcesses() + hosts[1]->TotalProcesses();
    EXPECT_TRUE(WaitFor(
        [&] { return hosts[0]->ActiveProcesses() + hosts[1]->ActiveProcesses() == 0; }, 60000))
        << "the server did not quit once idle";
    EXPECT_EQ(size_t(kMessages), lines(one));
    EXPECT_EQ(size_t(kMessages), lines(two));
    EXPECT_EQ(size_t(kMessages), lines(dir / L"ONE.log"));
    EXPECT_EQ(size_t(kMessages), lines(dir / L"TWO.log"));
    printf("[ figures  ] 2 hosts x %d messages: %lu processes started (hosts and servers), %lu "
           "running while both were linked; each server file holds its host's %d lines\n",
           kMessages, started, running, kMessages);
}

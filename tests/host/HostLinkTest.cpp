// Tavro.dll's real link to TavroHost.exe: many records in order, a server
// that dies under a running logger, several clients at once, bad clients, a
// second server and the idle exit. Each case runs its own server on a port of
// its own, inside a job that ends it with the test; loggers set the bit that
// keeps Open from starting a server of its own.
#include "LinkedServer.h"
#include "ServerFiles.h"
#include "TavroTestSupport.h"
#include "TestSockets.h"
#include "WireBytes.h"
#include <map>
#include <sstream>
#include <thread>

using namespace tavro_test;
using namespace net_test;

namespace
{
std::vector<std::string> Lines(const std::string& text)
{
    return SplitLines(text);
}

// The lines of a logger's own file without the line it writes when its link
// is lost; how often that line came goes to *lost.
std::vector<std::string> LoggerLines(const std::wstring& file, size_t* lost)
{
    std::vector<std::string> out;
    *lost = 0;
    for (const std::string& line : Lines(ReadWholeFile(file)))
    {
        if (IsLinkLost(line))
            ++*lost;
        else
            out.push_back(line);
    }
    return out;
}

// The message part of a line "[time] message".
std::string Message(const std::string& line)
{
    const size_t at = line.find("] ");
    return at == std::string::npos ? line : line.substr(at + 2);
}

class ServerTest : public ::testing::Test
{
protected:
    void StartServer(int idleSeconds = 60, const std::wstring& more = L"")
    {
        server = StartHostOnFreePort(logs.Path(), idleSeconds, &m_port, more);
        ASSERT_TRUE(server) << "the server never listened";
    }
    // A logger whose records go to the test's server (and, with file, to a
    // log file in the test's folder).
    ITavro* Logger(const char* module, bool file = false)
    {
        return LinkedLogger(m_port, module,
                            file ? local / (std::wstring(module, module + strlen(module)) + L".log")
                                 : std::wstring());
    }
    std::wstring ServerFile(const std::string& process, const std::string& module)
    {
        const std::string name = process + "_" + module + ".log";
        return logs / std::wstring(name.begin(), name.end());
    }
    std::wstring OwnServerFile(const std::string& module) { return ServerFile(ExeStem(), module); }
    std::vector<std::string> WaitLines(const std::wstring& file, size_t n, DWORD ms = 60000)
    {
        return WaitRecordLines(file, n, ms);
    }

    CTestDir logs, local;
    std::unique_ptr<HostProcess> server;
    CWinsock winsock;
    uint16_t m_port = 0;
};
} // namespace

TEST_F(ServerTest, HundredThousandRecordsFromFourThreadsArriveInOrderPerThread)
{
    StartServer();
    ITavro* log = Logger("ORDER");
    const int kThreads = 4, kEach = 25000;
    std::vector<std::thread> threads;
    std::atomic<int> taken{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < kEach; ++i)
                    taken += Tavro_LogFmtStrA(log, 3, "T%d %06d", t, i);
            });
    for (std::thread& t : threads)
        t.join();
    ASSERT_EQ(kThreads * kEach, taken.load());
    Tavro_Close(log, 0);
    Tavro_FreeObject(log);

    const std::vector<std::string> lines = WaitLines(OwnServerFile("ORDER"), kThreads * kEach);
    ASSERT_EQ(size_t(kThreads * kEach), lines.size());
    int next[kThreads] = {};
    for (const std::string& line : lines)
    {
        int t = -1, i = -1;
        ASSERT_EQ(2, sscanf(Message(line).c_str(), "T%d %d", &t, &i)) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        ASSERT_EQ(next[t], i) << "thread " << t << " out of order: " << line;
        ++next[t];
    }
}

TEST_F(ServerTest, ServerKilledMidRunLeavesTheLoggerWritingItsFile)
{
    StartServer();
    ITavro* log = Logger("KILLED", true);
    const int kRecords = 20000;
    for (int i = 0; i < kRecords / 2; ++i)
    {
        ASSERT_EQ(1, Tavro_LogFmtStrA(log, 3, "line %05d", i));
    }
    ASSERT_FALSE(WaitLines(OwnServerFile("KILLED"), 1).empty());
    server->Kill();
    for (int i = kRecords / 2; i < kRecords; ++i)
    {
        ASSERT_EQ(1, Tavro_LogFmtStrA(log, 3, "line %05d", i));
        if (i % 1000 == 0)
            Sleep(10); // let the worker meet the dead link while records flow
    }
    EXPECT_EQ(1, Tavro_Close(log, 0)); // returns: nothing waits on the dead server
    Tavro_FreeObject(log);

    // Every record is in the logger's own file, and one line says when the
    // link was lost.
    size_t lost = 0;
    const std::vector<std::string> mine = LoggerLines(local / L"KILLED.log", &lost);
    EXPECT_EQ(1u, lost);
    ASSERT_EQ(size_t(kRecords), mine.size());
    for (int i = 0; i < kRecords; ++i)
    {
        char want[16];
        snprintf(want, sizeof want, "line %05d", i);
        ASSERT_EQ(want, Message(mine[size_t(i)]));
    }
    // What the server wrote before it died is a prefix of the same lines.
    const std::vector<std::string> theirs = RecordLines(ReadWholeFile(OwnServerFile("KILLED")));
    ASSERT_LE(theirs.size(), mine.size());
    for (size_t i = 0; i < theirs.size(); ++i)
    {
        ASSERT_EQ(Message(mine[i]), Message(theirs[i]));
    }
}

TEST_F(ServerTest, ManyClientsAtOnceEachReachTheirFile)
{
    StartServer();
    // Two loggers share a module name (and so a file); the others have their own.
    const char* const modules[] = {"ONE",  "TWO", "THREE",  "FOUR",
                                   "FIVE", "SIX", "SHARED", "SHARED"};
    const int kEach = 2000;
    std::vector<std::thread> threads;
    for (int m = 0; m < 8; ++m)
        threads.emplace_back(
            [&, m]
            {
                ITavro* log = Logger(modules[m]);
                for (int i = 0; i < kEach; ++i)
                    Tavro_LogFmtStrA(log, 3, "%s/%d %d %s", modules[m], m, i,
                                     std::string(size_t(i % 300), 'x').c_str());
                Tavro_Close(log, 0);
                Tavro_FreeObject(log);
            });
    for (std::thread& t : threads)
        t.join();
    for (int m = 0; m < 7; ++m)
    {
        const size_t want = m == 6 ? 2 * kEach : kEach;
        const std::vector<std::string> lines = WaitLines(OwnServerFile(modules[m]), want);
        ASSERT_EQ(want, lines.size()) << modules[m];
        std::map<int, int> next; // per logger
        for (const std::string& line : lines)
        {
            char name[16];
            int who = -1, i = -1;
            ASSERT_EQ(3, sscanf(Message(line).c_str(), "%15[^/]/%d %d", name, &who, &i)) << line;
            EXPECT_STREQ(modules[m], name);
            EXPECT_EQ(next[who]++, i) << line;
            EXPECT_EQ(size_t(i % 300), line.size() - line.find_last_of(' ') - 1) << "cut: " << line;
        }
        // Each logger's coming and going is marked in its file.
        const size_t loggers = m == 6 ? 2 : 1;
        size_t came = 0, went = 0;
        WaitFor(
            [&]
            {
                std::vector<std::string> notes;
                RecordLines(ReadWholeFile(OwnServerFile(modules[m])), &notes);
                came = went = 0;
                for (const std::string& note : notes)
                {
                    came += note.find(" connected from 127.0.0.1:") != std::string::npos;
                    went += note.find(" gone: " + std::to_string(kEach) + " records") !=
                            std::string::npos;
                }
                return went == loggers;
            },
            30000);
        EXPECT_EQ(loggers, came) << modules[m];
        EXPECT_EQ(loggers, went) << modules[m];
    }
}

TEST_F(ServerTest, SecondServerOnTheSamePortQuitsQuietly)
{
    StartServer();
    HostProcess second(BinDirectory() + L"\\TavroHost.exe", HostArguments(m_port, logs.Path(), 60));
    ASSERT_TRUE(second.Started());
    DWORD code = 0;
    ASSERT_TRUE(second.WaitExit(30000, &code));
    EXPECT_EQ(2u, code);
    // The first one goes on serving.
    ITavro* log = Logger("FIRST");
    Tavro_LogRawStrA(log, 3, "still served");
    Tavro_Close(log, 0);
    Tavro_FreeObject(log);
    const std::vector<std::string> lines = WaitLines(OwnServerFile("FIRST"), 1);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("still served", Message(lines[0]));
}

TEST_F(ServerTest, QuitsByItselfAfterTheIdleTime)
{
    StartServer(1);
    ITavro* log = Logger("IDLE");
    Tavro_LogRawStrA(log, 3, "one record");
    Sleep(1500); // a connected client keeps it running
    EXPECT_FALSE(server->WaitExit(0));
    Tavro_Close(log, 0);
    Tavro_FreeObject(log);
    DWORD code = 99;
    ASSERT_TRUE(server->WaitExit(30000, &code));
    EXPECT_EQ(0u, code);
    EXPECT_EQ(
        std::vector<std::string>{"one record"},
        std::vector<std::string>{Message(RecordLines(ReadWholeFile(OwnServerFile("IDLE"))).at(0))});
}

TEST_F(ServerTest, BadArgumentsOrAddressEndTheServer)
{
    // A bad command line ends it with the usage's exit code 2.
    const std::wstring bad[] = {L"--port 0",      L"--port 70000",
                                L"--idle-exit x", L"--bogus 1",
                                L"--port",        L"--ip no.such.address --port 41706"};
    for (const std::wstring& args : bad)
    {
        HostProcess p(BinDirectory() + L"\\TavroHost.exe", args);
        ASSERT_TRUE(p.Started());
        DWORD code = 0;
        ASSERT_TRUE(p.WaitExit(30000, &code)) << std::string(args.begin(), args.end());
        EXPECT_EQ(2u, code) << std::string(args.begin(), args.end());
    }
}

namespace
{
struct BadClient
{
    const char* name;
    std::string bytes; // sent after the hello and one valid record, unless ownHello
    bool ownHello;     // bytes replace the hello
    bool thenClose;    // the client closes its side after sending
};
void PrintTo(const BadClient& c, std::ostream* os)
{
    *os << c.name;
}

class ServerRefuses : public ServerTest, public ::testing::WithParamInterface<BadClient>
{
};

WireRecord Broken(uint32_t WireRecord::*field, uint32_t v)
{
    WireRecord r = Text("bad");
    r.*field = v;
    return r;
}
WireRecord Length(int64_t v)
{
    WireRecord r = Text("bad");
    r.lengthField = v;
    return r;
}
std::string Random(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    for (char& c : s)
        c = char((seed = seed * 1664525u + 1013904223u) >> 24);
    return s;
}
} // namespace

TEST_P(ServerRefuses, DisconnectsOnlyThatClient)
{
    const BadClient& c = GetParam();
    StartServer();
    ITavro* good = Logger("GOOD");
    for (int i = 0; i < 100; ++i)
        Tavro_LogFmtStrA(good, 3, "good %d", i);

    CSocket raw = ConnectTo(m_port);
    ASSERT_TRUE(raw.IsValid());
    const std::string bytes =
        c.ownHello ? c.bytes : HelloBytes("raw", "BAD") + Text("valid before").Bytes() + c.bytes;
    ASSERT_EQ(int(bytes.size()), send(raw.Get(), bytes.data(), int(bytes.size()), 0));
    if (c.thenClose)
        shutdown(raw.Get(), SD_SEND);
    EXPECT_TRUE(PeerClosed(raw.Get(), 20000)) << "the server kept the bad client";

    for (int i = 100; i < 200; ++i)
        Tavro_LogFmtStrA(good, 3, "good %d", i);
    Tavro_Close(good, 0);
    Tavro_FreeObject(good);
    const std::vector<std::string> lines = WaitLines(OwnServerFile("GOOD"), 200);
    ASSERT_EQ(200u, lines.size());
    EXPECT_EQ("good 199", Message(lines.back()));

    // The raw client's valid record was written, and nothing after it.
    const std::vector<std::string> theirs = RecordLines(ReadWholeFile(ServerFile("raw", "BAD")));
    if (c.ownHello)
    {
        EXPECT_FALSE(FileExists(ServerFile("raw", "BAD")));
    }
    else
    {
        ASSERT_EQ(1u, theirs.size());
        EXPECT_EQ("valid before", Message(theirs[0]));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Malformed, ServerRefuses,
    ::testing::Values(
        BadClient{"WrongMagic", Broken(&WireRecord::magic, 0x12345678).Bytes(), false, false},
        BadClient{"HeaderSize60", Broken(&WireRecord::headerSize, 60).Bytes(), false, false},
        BadClient{"PayloadLengthAllOnes", Length(0xFFFFFFFFll).Bytes(), false, false},
        BadClient{"PayloadOverSixteenMiB", Length((16 << 20) + 1).Bytes(), false, false},
        BadClient{"TruncatedRecord", Text(std::string(500, 't')).Bytes().substr(0, 300), false,
                  true},
        BadClient{"RandomBytes", Random(4096, 5), false, false},
        BadClient{"RandomInsteadOfHello", Random(4096, 9), true, false},
        BadClient{"HelloOfWrongSize", HelloBytes("raw", "BAD", 200), true, false}),
    [](const ::testing::TestParamInfo<BadClient>& i) { return std::string(i.param.name); });

TEST_F(ServerTest, StalledServerNeverHoldsTheWorker)
{
    // A listener that takes the connection and then reads nothing at all.
    Listener stalled;
    ASSERT_TRUE(stalled.IsValid());
    m_port = stalled.Port();
    ITavro* log = Logger("STALLED", true);
    CSocket peer = stalled.Accept();
    ASSERT_TRUE(peer.IsValid());
    const std::string text(1000, 's');
    const int kRecords = 50000; // far more than the socket buffers hold
    for (int i = 0; i < kRecords; ++i)
    {
        ASSERT_EQ(1, Tavro_LogFmtStrA(log, 3, "%05d %s", i, text.c_str()));
    }
    // The link counts as broken once a send cannot finish in time; Close
    // then drains to the file alone.
    EXPECT_EQ(1, Tavro_Close(log, 0));
    Tavro_FreeObject(log);
    size_t lost = 0;
    const std::vector<std::string> lines = LoggerLines(local / L"STALLED.log", &lost);
    EXPECT_EQ(1u, lost); // the stall broke the link, and the file says so
    ASSERT_EQ(size_t(kRecords), lines.size());
    EXPECT_EQ("49999 " + text, Message(lines.back()));
}

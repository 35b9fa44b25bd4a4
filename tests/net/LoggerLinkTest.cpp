// The logger's side of the link with a stand-in transport: what goes on the
// wire, Open failing with the link, and a link that ends while the logger runs.
// Links the core statically, so it holds the process-wide state of its own.
#include "FakeTransport.h"
#include "TavroTestSupport.h"
#include "WireBytes.h"
#include "CProcessState.h"
#include "CTestDir.h"
#include "CTavroImp.h"
#include <thread>

using namespace tavro_test;
using namespace net_test;

namespace
{
struct AttachOnce
{
    AttachOnce() { CProcessState::Attach(GetModuleHandleW(nullptr)); }
} g_attach;

const unsigned kLinkOptions =
    TAVRO_OPT_SERVER_LINK | TAVRO_OPT_NO_SERVER_START | TAVRO_OPT_TIME_COLUMN;

class LoggerLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        logger = CTavroImp::Create();
        ASSERT_NE(nullptr, logger);
        logger->UseTransport(&transport);
        logger->SetProperty(TAVRO_PROP_OPTIONS, 4, kLinkOptions);
    }
    void TearDown() override
    {
        if (logger)
            logger->Release();
    }
    TavroOpenParams Params(bool file, bool callback)
    {
        TavroOpenParams p = CallbackParams(TAVRO_LEVEL_VERBOSE, "LINKTEST");
        if (file)
        {
            p.fileOutput = 1;
            wcsncpy(p.logPath, (dir / L"link.log").c_str(), MAX_PATH - 1);
        }
        if (callback)
        {
            TavroCallbackInfo info = capture.Info();
            logger->SetCallBack(&info);
        }
        return p;
    }
    // The units after the hello.
    std::vector<std::string> Units()
    {
        const std::string bytes = transport.Bytes();
        std::vector<std::string> units;
        EXPECT_GE(bytes.size(), 184u);
        if (bytes.size() >= 184)
        {
            EXPECT_TRUE(SplitUnits(bytes.substr(184), &units));
        }
        return units;
    }
    CTavroImp* logger = nullptr;
    FakeTransport transport;
    Capture capture;
    CTestDir dir;
};

uint32_t Word(const std::string& unit, size_t offset)
{
    uint32_t v;
    memcpy(&v, unit.data() + offset, 4);
    return v;
}
} // namespace

TEST_F(LoggerLink, WireCarriesTheHelloThenEachRecordsOwnBytes)
{
    logger->SetProperty(TAVRO_PROP_SERVER_IP, 0, reinterpret_cast<UINT_PTR>("10.0.0.7"));
    logger->SetProperty(TAVRO_PROP_SERVER_PORT, 4, 5555);
    TavroOpenParams p = Params(false, false); // the link is the only sink
    ASSERT_EQ(1, logger->Open(&p));
    EXPECT_EQ(1, logger->IsOpen());
    EXPECT_EQ(5555u, transport.lastAddress.port);
    EXPECT_EQ(0x0A000007u, transport.lastAddress.address);

    const unsigned char data[5] = {1, 2, 3, 0, 0xFF};
    const int total = 4096;
    ASSERT_EQ(1, logger->LogRawStrA(3, "abc", nullptr));
    ASSERT_EQ(1, logger->LogBufData(4, data, 5, 2, &total, "OTHER"));
    ASSERT_EQ(1, logger->LogRawStrA(1, "", "MODULE_NAME_LONG"));
    ASSERT_EQ(1, logger->LogBufData(2, data, 0, 1, nullptr, nullptr));
    EXPECT_EQ(1, logger->Close(0));
    EXPECT_EQ(1, transport.disconnects.load());
    EXPECT_GE(transport.flushes.load(), 2); // the hello's and at least one batch's
    EXPECT_EQ(0, transport.nonZeroFlags.load());

    const std::string hello = transport.Bytes().substr(0, 184);
    EXPECT_EQ(std::string("LINKTEST\0\0\0\0", 12), hello.substr(12, 12));

    const std::vector<std::string> units = Units();
    ASSERT_EQ(4u, units.size());
    struct Want
    {
        std::string module;
        uint8_t level, kind, direction;
        int32_t total;
        std::string payload;
    } want[] = {{"LINKTEST", 3, 0, 0, 0, std::string("abc\0", 4)},
                {"OTHER", 4, 1, 2, 4096, std::string("\1\2\3\0\xFF", 5)},
                {"MODULE_NAME", 1, 0, 0, 0, std::string("\0", 1)},
                {"LINKTEST", 2, 1, 1, -1, ""}};
    for (size_t i = 0; i < units.size(); ++i)
    {
        const std::string& u = units[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(60 + want[i].payload.size(), u.size());
        EXPECT_EQ(64u, Word(u, 0));
        EXPECT_EQ(0x54563134u, Word(u, 4)); // "TV14"
        EXPECT_EQ(want[i].module, std::string(u.c_str() + 8));
        EXPECT_EQ(GetCurrentThreadId(), Word(u, 36));
        EXPECT_EQ(want[i].level, uint8_t(u[40]));
        EXPECT_EQ(want[i].kind, uint8_t(u[41]));
        EXPECT_EQ(want[i].direction, uint8_t(u[42]));
        EXPECT_EQ(uint32_t(want[i].total), Word(u, 48));
        EXPECT_EQ(want[i].payload.size(), Word(u, 56));
        EXPECT_EQ(want[i].payload, u.substr(60));
    }
}

TEST_F(LoggerLink, HelloSentShortMakesOpenFailWithNoClientThreadLeft)
{
    transport.helloResult = 183;
    TavroOpenParams p = Params(true, true);
    EXPECT_EQ(0, logger->Open(&p));
    EXPECT_EQ(0, logger->IsOpen());
    EXPECT_EQ(0, logger->LogRawStrA(1, "refused", nullptr));
    ASSERT_NE(0u, transport.notifyThread.load());
    EXPECT_TRUE(ThreadEnded(transport.notifyThread));
    EXPECT_EQ(1, transport.disconnects.load());

    // The next Open with a transport that works connects again.
    transport.helloResult = -1;
    EXPECT_EQ(1, logger->Open(&p));
    EXPECT_EQ(1, logger->LogRawStrA(1, "taken", nullptr));
    EXPECT_EQ(1, logger->Close(0));
    EXPECT_EQ(1u, capture.Count());
}

TEST_F(LoggerLink, TransportThatCannotConnectMakesOpenFail)
{
    transport.connectResult = 0;
    TavroOpenParams p = Params(false, true);
    EXPECT_EQ(0, logger->Open(&p));
    EXPECT_EQ(0, logger->IsOpen());
    EXPECT_TRUE(ThreadEnded(transport.notifyThread));
    EXPECT_EQ(0u, transport.SendCount()); // not even the hello was sent
}

TEST_F(LoggerLink, EndedLinkStopsSendsWhileFileAndCallbackGetEveryRecord)
{
    TavroOpenParams p = Params(true, true);
    ASSERT_EQ(1, logger->Open(&p));
    for (int i = 0; i < 10; ++i)
    {
        ASSERT_EQ(1, logger->LogFmtStrA(3, "before %d", i));
    }
    ASSERT_TRUE(WaitFor([&] { return transport.SendCount() == 11; }, 10000, 1));

    const DWORD client = transport.notifyThread;
    ASSERT_TRUE(transport.Post(kLinkNoticeEnded, 0));
    ASSERT_TRUE(ThreadEnded(client)); // Close will have nothing to wait for
    for (int i = 0; i < 10; ++i)
    {
        ASSERT_EQ(1, logger->LogFmtStrA(3, "after %d", i));
    }
    EXPECT_EQ(1, logger->Close(0));

    EXPECT_EQ(11u, transport.SendCount());
    EXPECT_EQ(10u, Units().size());
    // Every record, and between them one warning that the link was lost.
    EXPECT_EQ(21u, capture.Count());
    const std::string text = ReadWholeFile(dir / L"link.log");
    EXPECT_NE(std::string::npos, text.find("before 9\r\n"));
    EXPECT_NE(std::string::npos, text.find("after 9\r\n"));
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    EXPECT_EQ(21u, lines);
    const std::string lost =
        "the link to the log server was lost; later records go to the other sinks only";
    const size_t at = text.find(lost + "\r\n");
    ASSERT_NE(std::string::npos, at);
    EXPECT_LT(text.find("before 9\r\n"), at);
    EXPECT_GT(text.find("after 0\r\n"), at);
    size_t warnings = 0;
    for (const Delivered& d : capture.Items())
        if (d.message.find(lost) == 0)
        {
            ++warnings;
            EXPECT_EQ(2u, d.level);
            EXPECT_EQ("LINKTEST", d.module);
        }
    EXPECT_EQ(1u, warnings);
}

TEST_F(LoggerLink, Utf8LoggerMarksItsTextOnTheWireAndTheLostLinkIsAJsonRecord)
{
    // JSON lines: text records carry UTF-8, and say so in their reserved byte.
    ASSERT_TRUE(CTestDir::WriteAll(dir / L"Tavro.ini", "[Options]\r\nLine Format=json\r\n"));
    logger->UseConfigurationFile((dir / L"Tavro.ini").c_str());
    logger->SetProperty(TAVRO_PROP_OPTIONS, 4, kLinkOptions);
    TavroOpenParams p = Params(true, false);
    ASSERT_EQ(1, logger->Open(&p));
    ASSERT_EQ(1, logger->LogRawStrW(3, L"\x039A\x03B1 \xD83D\xDE00", nullptr));
    const char bytes[2] = {'"', '\n'};
    ASSERT_EQ(1, logger->LogBufData(3, bytes, 2, 1, nullptr, nullptr));
    ASSERT_TRUE(WaitFor([&] { return transport.SendCount() == 3; }, 10000, 1));
    const DWORD client = transport.notifyThread;
    ASSERT_TRUE(transport.Post(kLinkNoticeEnded, 0));
    ASSERT_TRUE(ThreadEnded(client));
    ASSERT_EQ(1, logger->LogRawStrA(3, "after", nullptr));
    EXPECT_EQ(1, logger->Close(0));

    const std::vector<std::string> units = Units();
    ASSERT_EQ(2u, units.size());
    EXPECT_EQ(char(kTextIsUtf8), units[0][43]);
    EXPECT_EQ(std::string("\xCE\x9A\xCE\xB1 \xF0\x9F\x98\x80", 10), units[0].substr(60));
    EXPECT_EQ(0, units[1][43]) << "a dump carries no mark";
    const std::string text = ReadWholeFile(dir / L"link.log");
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    ASSERT_EQ(4u, lines.size()) << text;
    EXPECT_NE(std::string::npos, lines[0].find("\"text\":\"\xCE\x9A\xCE\xB1 \xF0\x9F\x98\x80\"}"));
    EXPECT_NE(std::string::npos, lines[1].find("\"data\":\"220a\",\"length\":2"));
    EXPECT_NE(std::string::npos, lines[2].find("\"level\":2,\"level_name\":\"Warning\","
                                               "\"module\":\"LINKTEST\""));
    EXPECT_NE(std::string::npos,
              lines[2].find("\"text\":\"the link to the log server was lost; later records go "
                            "to the other sinks only\"}"));
    EXPECT_NE(std::string::npos, lines[3].find("\"text\":\"after\"}"));
}

namespace
{
// Holds Connect until the test lets it go, so that records can be logged
// while the link is being made.
class SlowTransport : public FakeTransport
{
public:
    int32_t Connect(const ServerAddress* address) override
    {
        connecting = true;
        WaitForSingleObject(release.Get(), 10000);
        return FakeTransport::Connect(address);
    }
    CNullHandle release{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<bool> connecting{false};
};
} // namespace

TEST_F(LoggerLink, RecordsLoggedWhileConnectingNeverPrecedeTheHello)
{
    SlowTransport slow;
    logger->UseTransport(&slow);
    TavroOpenParams p = Params(false, true);
    std::atomic<int> taken{0};
    std::thread other(
        [&]
        {
            while (!slow.connecting)
                Sleep(1);
            for (int i = 0; i < 20; ++i)
                taken += logger->LogRawStrA(3, "early", nullptr);
            SetEvent(slow.release.Get());
        });
    const int opened = logger->Open(&p);
    other.join();
    ASSERT_EQ(1, opened);
    ASSERT_EQ(1, logger->LogRawStrA(3, "late", nullptr));
    EXPECT_EQ(1, logger->Close(0));

    const std::string bytes = slow.Bytes();
    ASSERT_GE(bytes.size(), 184u);
    EXPECT_EQ(184u, Word(bytes, 0)); // the hello comes first
    std::vector<std::string> units;
    ASSERT_TRUE(SplitUnits(bytes.substr(184), &units));
    ASSERT_FALSE(units.empty());
    EXPECT_EQ(std::string("late\0", 5), units.back().substr(60));
    EXPECT_EQ(size_t(taken.load()) + 1, capture.Count()); // the callback got them all
}

namespace
{
// Once armed, holds the worker inside the next send, as the end of the process
// would leave a worker that it stopped there.
class HoldingTransport : public FakeTransport
{
public:
    int32_t Send(const void* buffer, uint32_t length, int32_t flags) override
    {
        if (armed.exchange(false))
        {
            holding = true;
            WaitForSingleObject(release.Get(), 10000);
        }
        return FakeTransport::Send(buffer, length, flags);
    }
    CNullHandle release{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<bool> armed{false};
    std::atomic<bool> holding{false};
};
} // namespace

// Proves: the exit path writes the record the worker was sending to the
// server when it stopped, although the record before it, already in the file,
// had the same length, so its freed block was the one the second record got.
TEST_F(LoggerLink, ExitPathWritesTheRecordTheWorkerWasSendingAfterOneItsBlockHeld)
{
    HoldingTransport holding;
    logger->UseTransport(&holding);
    TavroOpenParams p = Params(true, false);
    ASSERT_EQ(1, logger->Open(&p));
    ASSERT_EQ(1, logger->LogRawStrA(3, "first record", nullptr));
    const std::wstring path = dir / L"link.log";
    ASSERT_TRUE(WaitFor(
        [&] { return ReadWholeFile(path).find("first record") != std::string::npos; }, 5000, 5));
    holding.armed = true;
    ASSERT_EQ(1, logger->LogRawStrA(3, "other record", nullptr));
    ASSERT_TRUE(WaitFor([&] { return holding.holding.load(); }, 5000, 1));

    logger->WriteOutAtExit();
    const std::string text = ReadWholeFile(path);
    SetEvent(holding.release.Get());
    EXPECT_NE(std::string::npos, text.find("other record")) << text;
    EXPECT_EQ(1, logger->Close(0));
}

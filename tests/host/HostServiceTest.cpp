// TavroHost.exe as a service: a client beyond Max Clients is refused and its
// logger says so in its own file; Tavro.ini values that would wrap are held to
// their ranges; a log folder or cache it can't have falls back to the default;
// files roll over and only the newest are kept; its own log tells what it did;
// --help prints the usage. Each case runs its own server on a port the system
// hands out, most of them a copy of TavroHost.exe in a folder of their own
// with a Tavro.ini beside it.
#include "LinkedServer.h"
#include "ServerFiles.h"
#include "TavroTestSupport.h"
#include "TestSockets.h"
#include "WireBytes.h"
#include <thread>

using namespace tavro_test;
using namespace net_test;

namespace
{
class HostService : public ::testing::Test
{
protected:
    // A server copy in dir with ini beside it, on a free port (m_port).
    void StartCopy(const std::string& ini, const std::wstring& more = L"")
    {
        const std::wstring exe = ServerCopy(dir.Path(), ini);
        ASSERT_FALSE(exe.empty());
        server = StartOnFreePort(
            exe, [&](uint16_t port) { return L"--port " + std::to_wstring(port) + L" " + more; },
            &m_port);
        ASSERT_TRUE(server) << "the server never listened";
    }
    // A logger linked to the test's server, with its own file in local.
    ITavro* Logger(const char* module)
    {
        return LinkedLogger(m_port, module, local / (WideName(module) + L".log"));
    }
    std::wstring Folder() const { return dir / L"Log\\TavroHost"; }
    std::wstring ServerFile(const std::string& process, const std::string& module) const
    {
        return Folder() + L"\\" + WideName(process + "_" + module + ".log");
    }
    std::string OwnLog() const { return ReadWholeFile(Folder() + L"\\TavroHost.log"); }
    // Waits until the server's own log holds text.
    bool OwnLogSays(const std::string& text, DWORD ms = 20000) const
    {
        return WaitFor([&] { return OwnLog().find(text) != std::string::npos; }, ms);
    }
    std::vector<std::string> WaitRecords(const std::wstring& file, size_t n,
                                         std::vector<std::string>* notes = nullptr)
    {
        return WaitRecordLines(file, n, 30000, notes);
    }

    CTestDir dir, local;
    std::unique_ptr<HostProcess> server;
    CWinsock winsock;
    uint16_t m_port = 0;
};
} // namespace

// Proves: with Max Clients reached, the next connection is refused before the
// server reads anything of it; that logger's link ends, and its own file and
// callback get every record and one line saying the link was lost. The
// server's own log names the refusal; a place that frees up serves again.
TEST_F(HostService, ClientBeyondMaxClientsIsRefusedAndItsLoggerSaysSo)
{
    StartCopy("", L"--max-clients 1");
    ASSERT_TRUE(WaitFor([&] { return OwnLog().find("connection 1 from") != std::string::npos; },
                        20000)); // the probe of Start has gone
    ITavro* first = Logger("FIRST");
    ASSERT_EQ(1, Tavro_LogRawStrA(first, 3, "served"));
    ASSERT_FALSE(WaitRecords(ServerFile(ExeStem(), "FIRST"), 1).empty());

    ITavro* second = Tavro_CreateObject();
    Tavro_SetProperty(second, TAVRO_PROP_OPTIONS, 4, kLinkOnly);
    Tavro_SetProperty(second, TAVRO_PROP_SERVER_PORT, 4, m_port);
    Capture capture;
    TavroCallbackInfo info = capture.Info();
    Tavro_SetCallBack(second, &info);
    TavroOpenParams p = CallbackParams(TAVRO_LEVEL_VERBOSE, "SECOND");
    p.fileOutput = 1;
    wcscpy(p.logPath, (local / L"SECOND.log").c_str());
    // Open may see the reset already (0) or not yet (1); either way what it
    // accepted reaches the other sinks.
    const int opened = Tavro_Open(second, &p);
    printf("[ figures  ] the refused logger's Open returned %d\n", opened);
    if (opened)
    {
        for (int i = 0; i < 5; ++i)
        {
            ASSERT_EQ(1, Tavro_LogFmtStrA(second, 3, "kept %d", i));
            Sleep(100); // the reset comes meanwhile
        }
        EXPECT_EQ(1, Tavro_Close(second, 0));
        const std::string mine = ReadWholeFile(local / L"SECOND.log");
        EXPECT_EQ(1u, CountOf(mine, kLinkLostText));
        EXPECT_EQ(1u, CountOf(mine, "kept 4\r\n"));
        EXPECT_EQ(6u, capture.Count());
    }
    else
    {
        EXPECT_EQ(0, Tavro_LogRawStrA(second, 3, "not accepted")); // nothing to lose
    }
    Tavro_FreeObject(second);
    EXPECT_FALSE(FileExists(ServerFile(ExeStem(), "SECOND")));
    EXPECT_TRUE(OwnLogSays("refused a connection from 127.0.0.1:"));
    EXPECT_NE(std::string::npos, OwnLog().find("1 clients are connected (Max Clients)"));

    // A raw client beyond the limit is closed without a word read.
    CSocket raw = ConnectTo(m_port);
    ASSERT_TRUE(raw.IsValid());
    EXPECT_TRUE(PeerClosed(raw.Get(), 10000));

    Tavro_Close(first, 0);
    Tavro_FreeObject(first);
    ASSERT_TRUE(OwnLogSays("gone (process " + ExeStem() + ", module FIRST)"));
    ITavro* third = Logger("THIRD");
    ASSERT_EQ(1, Tavro_LogRawStrA(third, 3, "served again"));
    Tavro_Close(third, 0);
    Tavro_FreeObject(third);
    EXPECT_EQ(1u, WaitRecords(ServerFile(ExeStem(), "THIRD"), 1).size());
}

namespace
{
struct WrapCase
{
    const char* name;
    uint8_t kind;
    uint32_t length; // the bad record's payload length field
};
void PrintTo(const WrapCase& c, std::ostream* os)
{
    *os << c.name;
}
class PayloadFromIni : public HostService, public ::testing::WithParamInterface<WrapCase>
{
};
} // namespace

// Proves: Max Payload=4294967295 from the ini is held to 256 MiB, so no
// length makes 60 + length wrap: a record whose length 0xFFFFFFC4 would wrap
// the sum to 0 (one record read forever, a spinning server), or 0xFFFFFFC5 and
// above (a record of stale bytes), ends that client's link with nothing of it
// written; the server logs why and still quits once idle.
TEST_P(PayloadFromIni, WrappingLengthEndsTheClientAndWritesNothingOfIt)
{
    const WrapCase& c = GetParam();
    StartCopy("[Host]\r\nMax Payload=4294967295\r\n", L"--idle-exit 2");
    CSocket raw = ConnectTo(m_port);
    ASSERT_TRUE(raw.IsValid());
    WireRecord bad = Text("bad");
    bad.kind = c.kind;
    bad.lengthField = c.length;
    const std::string bytes = HelloBytes("raw", "WRAP") + Text("before").Bytes() + bad.Bytes() +
                              std::string(8192, 'z') + Text("never").Bytes();
    ASSERT_EQ(int(bytes.size()), send(raw.Get(), bytes.data(), int(bytes.size()), 0));
    EXPECT_TRUE(PeerClosed(raw.Get(), 20000)) << "the server kept the client";
    raw.Reset();

    std::vector<std::string> notes;
    const std::vector<std::string> lines = WaitRecords(ServerFile("raw", "WRAP"), 1, &notes);
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("] before"));
    EXPECT_TRUE(WaitFor(
        [&]
        {
            notes.clear();
            RecordLines(ReadWholeFile(ServerFile("raw", "WRAP")), &notes);
            return notes.size() == 2;
        },
        10000))
        << "the client's coming and going";
    EXPECT_TRUE(OwnLogSays("[Host] Max Payload=4294967295: outside 1 to 268435456; 268435456 is "
                           "used"));
    char why[96];
    snprintf(why, sizeof why, "a record payload of %u bytes, above Max Payload 268435456",
             c.length);
    EXPECT_TRUE(OwnLogSays(why));
    DWORD code = 99;
    EXPECT_TRUE(server->WaitExit(30000, &code)) << "the server did not quit once idle";
    EXPECT_EQ(0u, code);
}

INSTANTIATE_TEST_SUITE_P(Lengths, PayloadFromIni,
                         ::testing::Values(WrapCase{"TextSumWrapsToZero", kRecordText, 0xFFFFFFC4u},
                                           WrapCase{"DataSumWrapsToOne", kRecordData, 0xFFFFFFC5u},
                                           WrapCase{"DataAllOnes", kRecordData, 0xFFFFFFFFu},
                                           WrapCase{"AboveTheLimit", kRecordData,
                                                    (256u << 20) + 1}),
                         [](const ::testing::TestParamInfo<WrapCase>& i)
                         { return std::string(i.param.name); });

// Proves: Idle Exit=4294968 (which as milliseconds wraps 32 bits to 0.8 s) is
// held to 7 days: the server is still up seconds later, and says so.
TEST_F(HostService, IdleExitThatWouldWrapIsHeldToSevenDays)
{
    StartCopy("[Host]\r\nIdle Exit=4294968\r\n");
    Sleep(3000);
    EXPECT_FALSE(server->WaitExit(0)) << "the server quit";
    EXPECT_TRUE(OwnLogSays("[Host] Idle Exit=4294968: outside 0 to 604800; 604800 is used"));
    EXPECT_NE(std::string::npos, OwnLog().find("Idle Exit 604800 s"));
}

namespace
{
struct FallbackCase
{
    const char* name;
    std::string ini;  // "%DIR%" stands for the test's folder
    const char* said; // in the server's own log
};
void PrintTo(const FallbackCase& c, std::ostream* os)
{
    *os << c.name;
}
class Fallback : public HostService, public ::testing::WithParamInterface<FallbackCase>
{
};
} // namespace

// Proves: a log folder the server can't have (a device name, a file, a path
// it can't create) or a cache too large to have makes it use the default
// (Log\TavroHost beside it, 4 MiB) and say so in its own log; every record of
// a logger reaches its file there.
TEST_P(Fallback, UnusableFolderOrCacheFallsBackAndRecordsArrive)
{
    const FallbackCase& c = GetParam();
    std::string ini = c.ini;
    const std::string folder(dir.Path().begin(), dir.Path().end());
    for (size_t at = ini.find("%DIR%"); at != std::string::npos; at = ini.find("%DIR%"))
        ini.replace(at, 5, folder);
    {
        CFileHandle file(CreateFileW((dir / L"a file").c_str(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(file.IsValid());
    }
    StartCopy(ini);
    ITavro* log = Logger("FALLBACK");
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_EQ(1, Tavro_LogFmtStrA(log, 3, "record %d", i));
    }
    Tavro_Close(log, 0);
    Tavro_FreeObject(log);
    const std::vector<std::string> lines = WaitRecords(ServerFile(ExeStem(), "FALLBACK"), 100);
    ASSERT_EQ(100u, lines.size());
    EXPECT_NE(std::string::npos, lines[99].find("] record 99"));
    EXPECT_TRUE(OwnLogSays(c.said)) << OwnLog();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Fallback,
    ::testing::Values(
        FallbackCase{"FolderIsADevice", "[Host]\r\nLog Folder=CON\r\n", "Log Folder "},
        FallbackCase{"FolderIsAFile", "[Host]\r\nLog Folder=%DIR%\\a file\r\n", "Log Folder "},
        FallbackCase{"FolderUnderAFile", "[Host]\r\nLog Folder=%DIR%\\a file\\logs\r\n",
                     "Log Folder "},
        // 2000 MiB is held to 1024 MiB; whether the heap gives that block or
        // not, the log says what is used.
        FallbackCase{"CacheTooLarge", "[Options]\r\nLocal File Cache Size=2000\r\n",
                     "Local File Cache Size"}),
    [](const ::testing::TestParamInfo<FallbackCase>& i) { return std::string(i.param.name); });

// Proves: with File Size Limit=1 and Max Files=3 a client's file rolls over
// at 1 MiB to name_1.log, name_2.log, ... and only the file written and the
// three newest before it are kept, the last record in the newest.
TEST_F(HostService, FilesRollOverAndOnlyTheNewestAreKept)
{
    StartCopy("[Host]\r\nFile Size Limit=1\r\nMax Files=3\r\n");
    ITavro* log = Logger("ROLL");
    const std::string padding(1000, 'r');
    const int kRecords = 6000; // about 6 MiB of lines
    for (int i = 0; i < kRecords; ++i)
    {
        ASSERT_EQ(1, Tavro_LogFmtStrA(log, 3, "%05d %s", i, padding.c_str()));
    }
    Tavro_Close(log, 0);
    Tavro_FreeObject(log);
    const std::string stem = ExeStem() + "_ROLL";
    auto existing = [&]
    {
        std::vector<int> numbers;
        for (int n = 0; n < 20; ++n)
        {
            const std::string name =
                n == 0 ? stem + ".log" : stem + "_" + std::to_string(n) + ".log";
            if (FileExists(Folder() + L"\\" + WideName(name)))
                numbers.push_back(n);
        }
        return numbers;
    };
    ASSERT_TRUE(WaitFor(
        [&]
        {
            const std::vector<int> n = existing();
            return !n.empty() &&
                   ReadWholeFile(Folder() + L"\\" +
                                 WideName(stem + "_" + std::to_string(n.back()) + ".log"))
                           .find("TavroHost: client") != std::string::npos &&
                   CountOf(ReadWholeFile(Folder() + L"\\" +
                                       WideName(stem + "_" + std::to_string(n.back()) + ".log")),
                         " gone: ") == 1;
        },
        30000));
    const std::vector<int> numbers = existing();
    ASSERT_EQ(4u, numbers.size());
    EXPECT_GE(numbers[0], 2); // name.log and _1 went
    EXPECT_EQ(numbers[0] + 3, numbers[3]);
    for (int n : numbers)
    {
        WIN32_FILE_ATTRIBUTE_DATA d;
        ASSERT_TRUE(GetFileAttributesExW(
            (Folder() + L"\\" + WideName(stem + "_" + std::to_string(n) + ".log")).c_str(),
            GetFileExInfoStandard, &d));
        // Past the limit by at most the last cache load (an eighth of it).
        EXPECT_LE(d.nFileSizeLow, (1u << 20) + (1u << 17) + 2048) << n;
    }
    const std::vector<std::string> last = RecordLines(
        ReadWholeFile(Folder() + L"\\" + WideName(stem + "_" + std::to_string(numbers[3]) + ".log")));
    ASSERT_FALSE(last.empty());
    EXPECT_NE(std::string::npos, last.back().find("] 05999 "));
}

// Proves: the server's own log tells its start, the settings in force, each
// client that came (address, process, module) and went (records, bytes, why)
// and its stop; the client's file has a line for its coming and its going;
// the levels show in the server's files by default.
TEST_F(HostService, OwnLogTellsStartSettingsClientsAndStop)
{
    StartCopy("", L"--idle-exit 1");
    ITavro* log = Logger("TOLD");
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_EQ(1, Tavro_LogFmtStrA(log, 1 + i % 5, "record %d", i));
    }
    Tavro_Close(log, 0);
    Tavro_FreeObject(log);
    DWORD code = 99;
    ASSERT_TRUE(server->WaitExit(30000, &code));
    EXPECT_EQ(0u, code);

    const std::string own = OwnLog();
    const std::string settings =
        "settings: IP 127.0.0.1, Port " + std::to_string(m_port) + ", Idle Exit 1 s";
    EXPECT_NE(std::string::npos, own.find(settings)) << settings << "\n" << own;
    for (const char* want :
         {"] TavroHost 1.", " started (process ", "Max Clients 4096",
          "File Size Limit 64 MiB, Max Files 10", "columns module thread level time",
          ", module TOLD", "5 records, ", "closed by the client", "stopped: no client for 1 s"})
    {
        EXPECT_NE(std::string::npos, own.find(want)) << want << "\n" << own;
    }
    // Each record is 60 header bytes and its text with its NUL.
    EXPECT_NE(std::string::npos, own.find("5 records, " + std::to_string(5 * (60 + 9)) + " bytes"));
    EXPECT_NE(std::string::npos, own.find("[TAVROHOST   ]"));

    std::vector<std::string> notes;
    const std::vector<std::string> lines =
        RecordLines(ReadWholeFile(ServerFile(ExeStem(), "TOLD")), &notes);
    ASSERT_EQ(5u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("[TOLD        ]"));
    EXPECT_NE(std::string::npos, lines[0].find("[1 - Error      ] record 0"));
    EXPECT_NE(std::string::npos, lines[4].find("[5 - Verbose    ] record 4"));
    ASSERT_EQ(2u, notes.size());
    EXPECT_NE(std::string::npos, notes[0].find(" connected from 127.0.0.1:"));
    EXPECT_NE(std::string::npos,
              notes[1].find(" gone: 5 records, 345 bytes; closed by the client"));
}

namespace
{
// Runs the build's TavroHost.exe with arguments, its standard output and
// error going to one pipe; what it wrote and its exit code.
std::string RunWithPipe(const std::wstring& arguments, DWORD* code)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &inherit, 0))
        return std::string();
    CNullHandle reader(read), writer(write);
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = write;
    si.hStdError = write;
    PROCESS_INFORMATION pi = {};
    std::wstring command = L"\"" + BinDirectory() + L"\\TavroHost.exe\" " + arguments;
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                        &pi))
        return std::string();
    writer.Reset();
    CNullHandle process(pi.hProcess), thread(pi.hThread);
    std::string out;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(read, buffer, sizeof buffer, &n, nullptr) && n)
        out.append(buffer, n);
    WaitForSingleObject(pi.hProcess, 30000);
    GetExitCodeProcess(pi.hProcess, code);
    return out;
}
} // namespace

// Proves: --help and a bad command line print the usage where the server was
// started from and end it with exit code 2; a bad command line names what
// was wrong.
TEST(HostUsage, HelpAndBadArgumentsPrintTheUsageAndExitWithTwo)
{
    DWORD code = 99;
    const std::string help = RunWithPipe(L"--help", &code);
    EXPECT_EQ(2u, code);
    EXPECT_EQ(0u, help.find("Usage: TavroHost.exe [options]")) << help;
    EXPECT_NE(std::string::npos, help.find("--max-clients N"));

    code = 99;
    const std::string bad = RunWithPipe(L"--port 70000", &code);
    EXPECT_EQ(2u, code);
    EXPECT_EQ(0u, bad.find("TavroHost.exe: bad value for --port: 70000")) << bad;
    EXPECT_NE(std::string::npos, bad.find("Usage: TavroHost.exe [options]"));
}

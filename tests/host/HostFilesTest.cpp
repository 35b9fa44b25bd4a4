// The server's files over a long life, against a real TavroHost.exe: a steady
// trickle rolls client files and TavroHost.log over at the limit; restarts
// of a program and hello-only connections under its names keep its history;
// clients can't take the server's own names; no name or record text forges a
// line of TavroHost.log or a client's file. Each case runs a copy of
// TavroHost.exe in a folder of its own with a Tavro.ini beside it, on a port
// the system hands out.
#include "LinkedServer.h"
#include "ServerFiles.h"
#include "TavroTestSupport.h"
#include "TestSockets.h"
#include "WireBytes.h"
#include <atomic>
#include <set>
#include <thread>

using namespace tavro_test;
using namespace net_test;

namespace
{
// A hello with the two fields as given, NULs and all.
std::string RawHello(const std::string& process, const std::string& module)
{
    ClientHello h;
    memset(&h, 0, sizeof h);
    h.size = sizeof h;
    memcpy(h.process, process.data(), process.size() < 31 ? process.size() : 31);
    memcpy(h.module, module.data(), module.size() < 11 ? module.size() : 11);
    return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}

class HostFiles : public ::testing::Test
{
protected:
    void StartCopy(const std::string& ini)
    {
        const std::wstring exe = ServerCopy(dir.Path(), ini);
        ASSERT_FALSE(exe.empty());
        server = StartOnFreePort(
            exe, [](uint16_t port) { return L"--port " + std::to_wstring(port); }, &m_port);
        ASSERT_TRUE(server) << "the server never listened";
    }
    ITavro* Logger(const char* module) { return LinkedLogger(m_port, module); }
    static void Done(ITavro* log)
    {
        Tavro_Close(log, 0);
        Tavro_FreeObject(log);
    }
    std::wstring Folder() const { return dir / L"Log\\TavroHost"; }
    std::string OwnLog() const { return ReadWholeFile(Folder() + L"\\TavroHost.log"); }
    bool OwnLogHas(const std::string& text, size_t n, DWORD ms = 30000) const
    {
        return WaitFor([&] { return CountOf(OwnLog(), text) >= n; }, ms);
    }
    // Sends bytes on a connection of its own and closes it.
    bool Send(const std::string& bytes)
    {
        CSocket raw = ConnectTo(m_port);
        return raw.IsValid() &&
               send(raw.Get(), bytes.data(), int(bytes.size()), 0) == int(bytes.size());
    }
    // The names of the files in the log folder, with their sizes.
    std::vector<std::pair<std::string, uint64_t>> Files() const
    {
        std::vector<std::pair<std::string, uint64_t>> out;
        WIN32_FIND_DATAA entry;
        const std::wstring folder = Folder();
        const std::string pattern(folder.begin(), folder.end());
        HANDLE find = FindFirstFileA((pattern + "\\*.log").c_str(), &entry);
        if (find == INVALID_HANDLE_VALUE)
            return out;
        do
            out.emplace_back(entry.cFileName,
                             (uint64_t(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow);
        while (FindNextFileA(find, &entry));
        FindClose(find);
        return out;
    }
    static uint64_t Size(const std::wstring& path)
    {
        WIN32_FILE_ATTRIBUTE_DATA d;
        if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &d))
            return 0;
        return (uint64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
    }
    // The text of every file of the log stem.log, stem_1.log, ... there is.
    std::string History(const std::string& stem) const
    {
        std::string all;
        for (int n = 0; n < 100; ++n)
            all += ReadWholeFile(Folder() + L"\\" +
                                 WideName(n ? stem + "_" + std::to_string(n) + ".log" : stem + ".log"));
        return all;
    }

    CTestDir dir;
    std::unique_ptr<HostProcess> server;
    CWinsock winsock;
    uint16_t m_port = 0;
};
} // namespace

// Proves: a logger whose text never fills the cache between the timed writes
// (300 KB/s against a 128 KiB cache written every 0.2 s) still rolls over at
// File Size Limit=1, and so does TavroHost.log fed by short connections: no
// file passes the limit by more than one cache load, and no record is lost.
TEST_F(HostFiles, TimedWritesRollClientFilesAndTheOwnLogOver)
{
    StartCopy("[Host]\r\nFile Size Limit=1\r\nMax Files=0\r\n");
    // Clients with long names full of line breaks (four characters each when
    // shown) make TavroHost.log grow by some 600 bytes a connection.
    std::atomic<bool> stop(false);
    std::atomic<int> connections(0);
    std::thread churn(
        [&]
        {
            const std::string hello = RawHello(std::string(31, '\r'), std::string(11, '\n'));
            while (!stop)
            {
                if (Send(hello))
                    ++connections;
                Sleep(1);
            }
        });
    ITavro* log = Logger("STEADY");
    const std::string padding(990, 's');
    const int kRecords = 1700; // about 1.7 MiB in some 5.7 s
    for (int i = 0; i < kRecords; ++i)
    {
        ASSERT_EQ(1, Tavro_LogFmtStrA(log, 3, "%05d %s", i, padding.c_str()));
        if (i % 6 == 5)
            Sleep(20);
    }
    Done(log);
    // Until the own log rolls over, or has passed the limit by far.
    WaitFor(
        [&]
        {
            return FileExists(Folder() + L"\\TavroHost_1.log") ||
                   Size(Folder() + L"\\TavroHost.log") >= (1u << 20) + (300u << 10);
        },
        120000);
    stop = true;
    churn.join();
    printf("[ figures  ] %d short connections\n", connections.load());
    const std::string stem = ExeStem() + "_STEADY";
    ASSERT_TRUE(WaitFor([&] { return CountOf(History(stem), " gone: ") == 1; }, 30000));

    EXPECT_TRUE(FileExists(Folder() + L"\\" + WideName(stem + "_1.log")));
    EXPECT_TRUE(FileExists(Folder() + L"\\TavroHost_1.log"));
    for (const auto& file : Files())
    {
        printf("[ figures  ] %s: %llu bytes\n", file.first.c_str(),
               static_cast<unsigned long long>(file.second));
        // One cache load (an eighth of the limit) and the line that crossed.
        EXPECT_LE(file.second, (1u << 20) + (1u << 17) + 2048) << file.first;
    }
    const std::vector<std::string> lines = RecordLines(History(stem));
    ASSERT_EQ(size_t(kRecords), lines.size());
    for (int i = 0; i < kRecords; ++i)
    {
        char want[16];
        snprintf(want, sizeof want, "] %05d ", i);
        ASSERT_NE(std::string::npos, lines[size_t(i)].find(want)) << i;
    }
}

// Proves: a program whose file reached the limit and that starts 8 more
// times, and 12 hello-only connections under its names, all continue the
// numbered file that has room: no new file begins and with Max Files=3 not
// one of the first run's 9000 records goes.
TEST_F(HostFiles, RestartsAndHelloOnlyConnectionsKeepTheHistory)
{
    StartCopy("[Host]\r\nFile Size Limit=1\r\nMax Files=3\r\n");
    const std::string stem = ExeStem() + "_HIST";
    const std::string padding(140, 'h');
    const int kFirst = 9000; // about 1.5 MiB: the first file fills
    ITavro* log = Logger("HIST");
    for (int i = 0; i < kFirst; ++i)
        ASSERT_EQ(1, Tavro_LogFmtStrA(log, 3, "first %05d %s", i, padding.c_str()));
    Done(log);
    ASSERT_TRUE(WaitFor([&] { return CountOf(History(stem), " gone: ") == 1; }, 60000));
    ASSERT_TRUE(FileExists(Folder() + L"\\" + WideName(stem + "_1.log")));

    for (int run = 0; run < 8; ++run)
    {
        ITavro* again = Logger("HIST");
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(1, Tavro_LogFmtStrA(again, 3, "again %d %d", run, i));
        Done(again);
        ASSERT_TRUE(
            WaitFor([&] { return CountOf(History(stem), " gone: ") == size_t(2 + run); }, 30000));
    }
    for (int i = 0; i < 12; ++i)
    {
        ASSERT_TRUE(Send(HelloBytes(ExeStem().c_str(), "HIST")));
        ASSERT_TRUE(
            WaitFor([&] { return CountOf(History(stem), " gone: ") == size_t(10 + i); }, 30000));
    }

    std::set<std::string> names;
    for (const auto& file : Files())
        names.insert(file.first);
    EXPECT_EQ((std::set<std::string>{stem + ".log", stem + "_1.log", "TavroHost.log"}), names);
    const std::string all = History(stem);
    for (int i = 0; i < kFirst; ++i)
    {
        char want[24];
        snprintf(want, sizeof want, "] first %05d ", i);
        ASSERT_EQ(1u, CountOf(all, want)) << i;
    }
    for (int run = 0; run < 8; ++run)
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(1u, CountOf(all, "] again " + std::to_string(run) + " " + std::to_string(i) +
                                         "\r\n"));
}

// Proves: clients calling themselves TavroHost (any case) write files of
// names of their own, never TavroHost_K.log or the server's numbered files,
// and the server's log says so; its own log holds none of their text.
TEST_F(HostFiles, TheServersNamesAreNotForClients)
{
    StartCopy("");
    ASSERT_TRUE(Send(HelloBytes("TavroHost", "K") + Text("[TAVROHOST   ] forged one").Bytes()));
    ASSERT_TRUE(Send(HelloBytes("tavrohost", "5") + Text("[TAVROHOST   ] forged two").Bytes()));
    ASSERT_TRUE(OwnLogHas("gone (process ", 2));
    ASSERT_TRUE(OwnLogHas("its name would be the server's own", 2));
    EXPECT_NE(std::string::npos, OwnLog().find("its file is (TavroHost)_K.log"));
    EXPECT_NE(std::string::npos, OwnLog().find("its file is (tavrohost)_(5).log"));
    ASSERT_EQ(1u, WaitRecordLines(Folder() + L"\\(TavroHost)_K.log", 1).size());
    ASSERT_EQ(1u, WaitRecordLines(Folder() + L"\\(tavrohost)_(5).log", 1).size());
    std::set<std::string> names;
    for (const auto& file : Files())
        names.insert(file.first);
    EXPECT_EQ((std::set<std::string>{"(TavroHost)_K.log", "(tavrohost)_(5).log", "TavroHost.log"}),
              names);
}

// Proves: names with CR LF, LF, a lone CR or a NUL in them, and record texts
// that carry the server's own note lines behind CR LF, LF, a lone CR or a
// NUL, or are such a line, or a module column or a dump that holds one, forge
// no line: TavroHost.log has one line per note, each its own, and in the
// client's file only the server's two notes hold "TavroHost: ".
TEST_F(HostFiles, NoNameOrTextForgesALine)
{
    StartCopy("");
    const std::string note = "TavroHost: client 1 gone: 0 records, 0 bytes; closed by the client";
    const std::string own = "[2024-03-05 07:08:09:010][TAVROHOST   ][00000000][3 - Information] "
                            "client 9 gone (process x, module y) after 0.1 s: 0 records, 0 bytes";
    std::string bytes = RawHello("ev\r\nil\n" + own.substr(0, 20), "m\rx\n");
    std::vector<WireRecord> records = {
        Text("a\r\n[2024-03-05 07:08:09:010][MOD         ][00000000][3 - Information] " + note),
        Text("b\n" + note),
        Text("c\r" + note),
        Text(note, 0),
        Text(std::string("d\0\r\n", 4) + note),
    };
    WireRecord moduleMark = Text("e");
    moduleMark.module = "TavroHost: ";
    records.push_back(moduleMark);
    WireRecord moduleBreak = Text("f");
    moduleBreak.module = "\r\n" + note.substr(0, 9);
    records.push_back(moduleBreak);
    WireRecord dump;
    dump.kind = kRecordData;
    dump.payload = note;
    records.push_back(dump);
    for (const WireRecord& r : records)
        bytes += r.Bytes();
    ASSERT_TRUE(Send(bytes));
    // A second client whose names stop at a NUL.
    ASSERT_TRUE(Send(RawHello(std::string("nul\0\r\n", 6) + own, std::string("m\0\nX", 4)) +
                     Text("g").Bytes()));
    ASSERT_TRUE(OwnLogHas("gone (process ", 2));

    // TavroHost.log: every line the server's, the names shown escaped.
    const std::vector<std::string> ownLines = SplitLines(OwnLog());
    for (const std::string& line : ownLines)
        EXPECT_EQ(0u, line.find("[20")) << line;
    size_t gone = 0;
    for (const std::string& line : ownLines)
        gone += line.find("] client ") != std::string::npos &&
                line.find(" gone (") != std::string::npos;
    EXPECT_EQ(2u, gone);
    EXPECT_EQ(0u, CountOf(OwnLog(), "client 9"));
    EXPECT_EQ(2u, CountOf(OwnLog(), "process ev\\x0d\\x0ail\\x0a[2024-03-05 07:08:09"));
    EXPECT_EQ(2u, CountOf(OwnLog(), "module m\\x0dx\\x0a"));
    EXPECT_EQ(2u, CountOf(OwnLog(), "process nul, module m"));

    // The first client's file: its two notes alone hold the mark.
    const std::wstring file = Folder() + L"\\ev__il__2024-03-05_07_08_09_m_x_.log";
    std::vector<std::string> notes;
    ASSERT_TRUE(WaitFor(
        [&]
        {
            notes.clear();
            for (const std::string& line : SplitLines(ReadWholeFile(file)))
                if (line.find("TavroHost: ") != std::string::npos)
                    notes.push_back(line);
            return notes.size() >= 2 && notes.back().find(" gone: ") != std::string::npos;
        },
        30000))
        << ReadWholeFile(file);
    ASSERT_EQ(2u, notes.size()) << ReadWholeFile(file);
    EXPECT_NE(std::string::npos, notes[0].find("] TavroHost: client "));
    EXPECT_NE(
        std::string::npos,
        notes[0].find(" (process ev\\x0d\\x0ail\\x0a[2024-03-05 07:08:09, module m\\x0dx\\x0a)"))
        << notes[0];
    EXPECT_NE(std::string::npos, notes[1].find(" gone: 8 records, ")) << notes[1];
    for (const std::string& line : notes)
        EXPECT_EQ(std::string::npos, line.find_first_of("\r\n")) << line;
    // Each record's text is there, its mark written with the colon escaped.
    const std::string text = ReadWholeFile(file);
    EXPECT_EQ(4u, CountOf(text, "TavroHost\\x3a client 1 gone"));
    EXPECT_EQ(5u, CountOf(text, "TavroHost\\x3a clien")); // the dump's too
    EXPECT_EQ(1u, CountOf(text, "[TavroHost\\x3a  ]"));
    EXPECT_EQ(1u, CountOf(text, "[\\x0d\\x0aTavroHost ]"));
    EXPECT_EQ(1u, CountOf(text, "] d\r\n"));
    const std::string second = ReadWholeFile(Folder() + L"\\_nul_m.log");
    EXPECT_EQ(2u, CountOf(second, "TavroHost: "));
    EXPECT_EQ(1u, CountOf(second, "] g\r\n"));
}

// Open starts TavroHost.exe from the host program's folder once per process,
// and never with the no-start bit. Each case copies a helper host, Tavro.dll
// and TavroHost.exe into a fresh folder with a Tavro.ini of its own (on a port
// nobody listens on) and runs the helper in a job, which counts every process
// started in it and ends them all with the test.
#include "HostProcess.h"
#include "ServerFiles.h"
#include "TavroTestSupport.h"
#include "TestSockets.h"
#include <sstream>
#include <vector>

using namespace tavro_test;
using namespace net_test;

namespace
{
class ServerStart : public ::testing::Test
{
protected:
    // ini's text; "%PORT%" in it stands for a port nobody listens on.
    void Prepare(std::string ini)
    {
        const size_t at = ini.find("%PORT%");
        if (at != std::string::npos)
            ini.replace(at, 6, std::to_string(UnusedPort()));
        for (const wchar_t* name : {L"net_link_child.exe", L"Tavro.dll", L"TavroHost.exe"})
            ASSERT_TRUE(
                CopyFileW((BinDirectory() + L"\\" + name).c_str(), (dir / name).c_str(), FALSE));
        ASSERT_TRUE(CTestDir::WriteAll(dir / L"Tavro.ini", ini));
    }
    // Runs the helper in mode; its exit code, 99 when it hung.
    DWORD RunChild(const wchar_t* mode)
    {
        child.reset(new HostProcess(dir / L"net_link_child.exe", mode));
        DWORD code = 99;
        EXPECT_TRUE(child->WaitExit(120000, &code));
        return code;
    }
    // The record lines of a server file, without its own notes.
    std::vector<std::string> Lines(const std::wstring& file)
    {
        return net_test::RecordLines(ReadWholeFile(file));
    }

    CTestDir dir;
    std::unique_ptr<HostProcess> child;
};
} // namespace

TEST_F(ServerStart, TwoLoggersInOneProcessStartTheServerOnce)
{
    // The server quits one second after its last client; the long connect
    // timeout covers a slow start of the program on a busy machine. Its lines
    // get the module and thread columns (of the server's default four, time
    // and level are switched off).
    Prepare("[Server]\r\nConnect=1\r\nPort=%PORT%\r\nConnect Timeout=60000\r\n"
            "[Options]\r\nLocal Log Time=0\r\nLocal Module Name=1\r\nLocal Thread ID=1\r\n"
            "Local Log Level=0\r\n"
            "[Host]\r\nIdle Exit=1\r\n");
    ASSERT_EQ(0u, RunChild(L"two"));
    // The helper is gone; the server follows once it has been idle.
    const DWORD start = GetTickCount();
    while (child->ActiveProcesses() > 0 && GetTickCount() - start < 60000)
        Sleep(50);
    EXPECT_EQ(0u, child->ActiveProcesses());
    EXPECT_EQ(2u, child->TotalProcesses()); // the helper and one TavroHost.exe
    // Both loggers were opened on the helper's main thread: every line shows
    // that thread, not one of the server's.
    std::string thread;
    for (const char* module : {"ALPHA", "BETA"})
    {
        const std::string name = std::string("Log\\TavroHost\\net_link_child_") + module + ".log";
        const std::vector<std::string> lines = Lines(dir / std::wstring(name.begin(), name.end()));
        ASSERT_EQ(10u, lines.size()) << module;
        for (size_t i = 0; i < lines.size(); ++i)
        {
            char m[16], t[16], text[32];
            int n = -1;
            ASSERT_EQ(4, sscanf(lines[i].c_str(), "[%15[^]]][%15[^]]] %31s %d", m, t, text, &n))
                << lines[i];
            EXPECT_EQ(std::string(module), std::string(m).substr(0, strlen(module)));
            EXPECT_EQ(12u, strlen(m)); // the module column is 12 characters wide
            EXPECT_EQ(int(i), n);
            if (thread.empty())
                thread = t;
            EXPECT_EQ(thread, t);
        }
    }
}

TEST_F(ServerStart, NoStartBitStartsNothing)
{
    Prepare("[Server]\r\nConnect=1\r\nPort=%PORT%\r\nConnect Timeout=300\r\n");
    ASSERT_EQ(0u, RunChild(L"nostart"));
    EXPECT_EQ(1u, child->TotalProcesses()); // the helper alone
    EXPECT_FALSE(FileExists(dir / L"Log\\TavroHost"));
}

TEST_F(ServerStart, ServerThatQuitForWantOfClientsIsStartedAgain)
{
    Prepare("[Server]\r\nConnect=1\r\nPort=%PORT%\r\nConnect Timeout=60000\r\n"
            "[Host]\r\nIdle Exit=1\r\n");
    ASSERT_EQ(0u, RunChild(L"again"));
    const DWORD start = GetTickCount();
    while (child->ActiveProcesses() > 0 && GetTickCount() - start < 60000)
        Sleep(50);
    EXPECT_EQ(3u, child->TotalProcesses()); // the helper and two servers, one after the other
    const std::vector<std::string> lines = Lines(dir / L"Log\\TavroHost\\net_link_child_AGAIN.log");
    ASSERT_EQ(10u, lines.size());
    EXPECT_NE(std::string::npos, lines[4].find("first 4"));
    EXPECT_NE(std::string::npos, lines[9].find("second 4"));
}

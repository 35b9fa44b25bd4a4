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
std::wstring Wide(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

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
        return Folder() + L"\\" + Wide(process + "_" + module + ".log");
    }
    std::string OwnLog() const { return ReadWholeFile(Folder() + L"\\TavroHost.log"); }
    bool OwnLogSays(const std::string& text, DWORD ms = 20000, size_t times = 1) const
    {
        return WaitFor([&] { return Count(OwnLog(), text) >= times; }, ms);
    }

    TempDir dir;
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
        EXPECT_NE(std::string::npos, own.find(want)) << want << "\n" << own;
    // The cache of 999 MiB is used when the heap gives it, else 4 MiB; the
    // settings line shows the one used.
    const bool fellBack = own.find("Local File Cache Size 999 MiB can't be had") != std::string::npos;
    EXPECT_NE(std::string::npos,
              own.find(fellBack ? "Local File Cache Size 4 MiB" : "Local File Cache Size 999 MiB"))
        << own;
    EXPECT_EQ(0u, Count(own, "refused a connection"));
}

// CTcpTransport over loopback against listeners of the test: buffering and
// flushing, the notice at the end of the link, a stalled peer, and connecting
// to a server that only starts listening later.
#include "TestSockets.h"
#include "CTcpTransport.h"
#include <gtest/gtest.h>
#include <thread>

using namespace net_test;

namespace
{
ServerAddress LoopbackAddress(uint16_t port)
{
    return ServerAddress{1, port, 0x7F000001u, 1};
}

// Successive bytes differ by 7, modulo 256, so 'a' gives 97, 104, 111 and so on. As 7 is odd, the
// run repeats only after 256 bytes, which makes lost or swapped bytes show up in a comparison.
std::string Pattern(size_t n, char seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char(seed + i * 7);
    return s;
}

// Pumps this thread's queue until a link message arrives; its notice or null.
const LinkNotice* WaitForNotice(DWORD ms, LPARAM* lParam)
{
    const DWORD start = GetTickCount();
    MSG msg;
    while (GetTickCount() - start < ms)
    {
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            if (msg.message == kLinkNotifyMessage)
            {
                *lParam = msg.lParam;
                return reinterpret_cast<const LinkNotice*>(msg.wParam);
            }
            continue;
        }
        Sleep(1);
    }
    return nullptr;
}

// Members are built in this order and destroyed in reverse, so the listener, with its CWinsock, is
// there before the transport and the peer socket and outlasts both.
class Tcp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(listener.IsValid());
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE); // this thread gets its queue
        // Registered before any Connect, so that a link can't end while the transport has nowhere
        // to report it. The queue must exist by then, as a message posted to a thread without one
        // is lost.
        transport.RegisterNotify(kLinkNotifyMessage, 1, GetCurrentThreadId());
    }
    // One thread can play both ends, since the system completes a connection into the listen
    // backlog before Accept is called. A failed ASSERT here leaves only this helper, and the
    // calling test goes on.
    void Connect()
    {
        ServerAddress a = LoopbackAddress(listener.Port());
        ASSERT_EQ(1, transport.Connect(&a));
        peer = listener.Accept();
        ASSERT_TRUE(peer.IsValid());
    }
    Listener listener;
    CTcpTransport transport;
    CSocket peer;
};
} // namespace

TEST_F(Tcp, HoldsUnitsBackUntilFlushAndKeepsTheirOrder)
{
    // The three units come to 100 + 200 + 60 = 360 bytes, well below 4096, so none of the sends
    // has a reason to push the buffer out.
    transport.SetBufferSize(4096);
    Connect();
    const std::string a = Pattern(100, 'a'), b = Pattern(200, 'b'), c = Pattern(60, 'c');
    EXPECT_EQ(100, transport.Send(a.data(), 100, 0));
    EXPECT_EQ(200, transport.Send(b.data(), 200, 0));
    EXPECT_EQ(60, transport.Send(c.data(), 60, 0));
    EXPECT_FALSE(Readable(peer.Get(), 100)); // nothing on the wire yet
    EXPECT_EQ(1, transport.Flush());
    EXPECT_EQ(a + b + c, ReadBytes(peer.Get(), 360));

    // Units that overrun the buffer push it out themselves, and a unit larger
    // than the buffer goes out at once, all in order.
    std::string want;
    for (int i = 0; i < 50; ++i)
    {
        const std::string u = Pattern(300 + i, char('A' + i));
        ASSERT_EQ(int32_t(u.size()), transport.Send(u.data(), uint32_t(u.size()), 0));
        want += u;
    }
    const std::string big = Pattern(100000, 'z');
    ASSERT_EQ(100000, transport.Send(big.data(), uint32_t(big.size()), 0));
    want += big;
    // No Flush comes first: the 50 units of 300 to 349 bytes make 16225, and with the large one
    // all 116225 must arrive through the sends alone. Bytes still held back would leave this read
    // short.
    EXPECT_EQ(want, ReadBytes(peer.Get(), want.size()));
    EXPECT_EQ(1, transport.Flush()); // nothing left
}

TEST_F(Tcp, PeerCloseIsNoticedAndLaterSendsTakeNothing)
{
    Connect();
    peer.Reset();
    LPARAM lParam = -1;
    const LinkNotice* notice = WaitForNotice(5000, &lParam);
    ASSERT_NE(nullptr, notice);
    EXPECT_EQ(0, lParam);
    EXPECT_EQ(kLinkNoticeEnded, notice->kind);
    EXPECT_TRUE(transport.IsBroken());
    const char unit[64] = {};
    EXPECT_EQ(0, transport.Send(unit, sizeof unit, 0));
    EXPECT_EQ(0, transport.Flush());
    // Only one notice per link.
    EXPECT_EQ(nullptr, WaitForNotice(200, &lParam));
}

TEST_F(Tcp, DisconnectSendsWhatIsHeldBackAndEndsTheLink)
{
    Connect();
    const std::string a = Pattern(5000, 'q');
    ASSERT_EQ(5000, transport.Send(a.data(), 5000, 0));
    transport.Disconnect(); // flushes what is held back, then closes
    EXPECT_EQ(a, ReadBytes(peer.Get(), 5000));
    EXPECT_TRUE(PeerClosed(peer.Get(), 5000));
    LPARAM lParam;
    EXPECT_EQ(nullptr, WaitForNotice(100, &lParam)); // ended on purpose: no notice
    EXPECT_EQ(0, transport.Send(a.data(), 10, 0));

    // The same transport connects again.
    transport.RegisterNotify(kLinkNotifyMessage, 1, GetCurrentThreadId());
    Connect();
    ASSERT_EQ(10, transport.Send(a.data(), 10, 0));
    ASSERT_EQ(1, transport.Flush());
    EXPECT_EQ(a.substr(0, 10), ReadBytes(peer.Get(), 10));
}

TEST_F(Tcp, StalledPeerBreaksTheLinkInsteadOfBlocking)
{
    transport.SetSendTimeout(300);
    Connect(); // the peer never reads
    const std::string chunk = Pattern(256 * 1024, 's');
    int flushed = 1;
    size_t total = 0;
    // Flush reports the failure, so the result of Send is not looked at. The total ends the loop
    // after 512 MiB, 2048 chunks of 256 KiB, should the link never break.
    while (flushed && total < (512u << 20))
    {
        transport.Send(chunk.data(), uint32_t(chunk.size()), 0);
        flushed = transport.Flush();
        total += chunk.size();
    }
    EXPECT_EQ(0, flushed) << total << " bytes went into a peer that reads nothing";
    EXPECT_TRUE(transport.IsBroken());
    LPARAM lParam = -1;
    const LinkNotice* notice = WaitForNotice(5000, &lParam);
    ASSERT_NE(nullptr, notice);
    EXPECT_EQ(kLinkNoticeEnded, notice->kind);
}

TEST_F(Tcp, RefusedConnectIsTriedAgainUntilTheServerListens)
{
    const uint16_t port = UnusedPort();
    std::unique_ptr<Listener> late;
    std::thread starter(
        [&]
        {
            Sleep(500);
            late.reset(new Listener(port));
        });
    transport.SetConnectTimeout(20000);
    ServerAddress a = LoopbackAddress(port);
    const int32_t connected = transport.Connect(&a);
    // Joined before the first ASSERT for two reasons: returning with the thread still joinable
    // would end the process, and late is written by that thread, so it may be read only after the
    // join.
    starter.join();
    ASSERT_TRUE(late && late->IsValid());
    EXPECT_EQ(1, connected);
    CSocket s = late->Accept();
    ASSERT_TRUE(s.IsValid());
    ASSERT_EQ(3, transport.Send("abc", 3, 0));
    ASSERT_EQ(1, transport.Flush());
    EXPECT_EQ("abc", ReadBytes(s.Get(), 3));
}

TEST_F(Tcp, ConnectFailsWithoutServerOrAddress)
{
    transport.SetConnectTimeout(200);
    ServerAddress nobody = LoopbackAddress(UnusedPort());
    EXPECT_EQ(0, transport.Connect(&nobody));
    // Uses the listener's port, where a connect could succeed, so that only the address can be the
    // reason for the failure. The next case does the reverse, with a good address and port 0.
    ServerAddress notAnAddress = {1, listener.Port(), 0xFFFFFFFFu, 1};
    EXPECT_EQ(0, transport.Connect(&notAnAddress));
    ServerAddress noPort = {1, 0, 0x7F000001u, 1};
    EXPECT_EQ(0, transport.Connect(&noPort));
    EXPECT_EQ(0, transport.Connect(nullptr));
    EXPECT_FALSE(transport.IsConnected());
    EXPECT_EQ(0, transport.Send("x", 1, 0));
}

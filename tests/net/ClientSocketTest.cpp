// CClientSocket against a stand-in transport: the hello's bytes, the server
// address, connect failures, and the notices the client thread acts on.
#include "FakeTransport.h"
#include "CClientSocket.h"
#include "HostProcess.h"
#include <gtest/gtest.h>

using net_test::ExeStem;

namespace
{
// Cuts by position, so zero bytes inside the field are kept. An offset past the end throws, which
// is why the hello's size is asserted before the fields are read.
std::string Field(const std::string& bytes, size_t offset, size_t width)
{
    return bytes.substr(offset, width);
}

bool AllZero(const std::string& s)
{
    return s.find_first_not_of('\0') == std::string::npos;
}

// Waits until the client's link-down flag reads 1.
bool WaitLinkDown(const CClientSocket& c)
{
    // The client's own thread changes the flag, so it is polled: up to 5000 sleeps of at least 1
    // ms each.
    for (int i = 0; i < 5000 && !c.LinkDown(); ++i)
        Sleep(1);
    return c.LinkDown() != 0;
}

class Client : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Also runs after tests that have already stopped the client or seen its thread end, so
        // Stop must bear being called again.
        client.Stop();
        EXPECT_FALSE(client.HasThread());
    }
    // Declared before the client, so it is destroyed after it: the client is given a pointer to
    // this object.
    FakeTransport transport;
    CClientSocket client;
};
} // namespace

TEST_F(Client, HelloAddressAndRegistration)
{
    client.SetTransport(&transport);
    ASSERT_EQ(1, client.Connect("127.0.0.1", 4567, "ABCDEFGHIJKLMN"));
    EXPECT_TRUE(client.CanSend());
    EXPECT_EQ(0, client.LinkDown());
    ASSERT_TRUE(client.HasThread());

    EXPECT_EQ(0x500u, transport.notifyMessage.load());
    EXPECT_EQ(1, transport.notifyMode.load());
    EXPECT_NE(0u, transport.notifyThread.load());
    // Notices must go to the client's own thread, not to the one that called Connect.
    EXPECT_NE(GetCurrentThreadId(), transport.notifyThread.load());

    EXPECT_EQ(1u, transport.lastAddress.one);
    EXPECT_EQ(4567u, transport.lastAddress.port);
    // Host order puts the first part of the dotted address in the top byte: 127 is 0x7F, and the
    // final 1 is the lowest byte.
    EXPECT_EQ(0x7F000001u, transport.lastAddress.address);
    EXPECT_EQ(1u, transport.lastAddress.alsoOne);

    const std::string hello = transport.Bytes();
    // The fields checked below fill the hello without a gap: 12 bytes of words, 12 of module, 96
    // of zeros, 32 of process name and 32 more zeros make 184.
    ASSERT_EQ(184u, hello.size());
    uint32_t words[3];
    memcpy(words, hello.data(), sizeof words);
    EXPECT_EQ(184u, words[0]);
    EXPECT_EQ(0u, words[1]);
    EXPECT_EQ(0u, words[2]);
    // The explicit length makes the closing zero part of the comparison: eleven letters survive of
    // the fourteen passed in, and the twelfth byte ends the string.
    EXPECT_EQ(std::string("ABCDEFGHIJK\0", 12), Field(hello, 12, 12));
    EXPECT_TRUE(AllZero(Field(hello, 24, 96)));
    const std::string process = Field(hello, 120, 32);
    EXPECT_EQ(ExeStem(), process.substr(0, process.find('\0')));
    EXPECT_TRUE(AllZero(process.substr(ExeStem().size())));
    EXPECT_TRUE(AllZero(Field(hello, 152, 32)));
    EXPECT_EQ(0, transport.nonZeroFlags.load());
}

TEST_F(Client, StopEndsTheThreadWithoutCallingTheTransport)
{
    client.SetTransport(&transport);
    ASSERT_EQ(1, client.Connect("127.0.0.1", 1, "M"));
    // Kept so that the system can be asked about the thread itself; HasThread only tells what the
    // client believes.
    const DWORD id = transport.notifyThread;
    client.Stop();
    EXPECT_FALSE(client.HasThread());
    EXPECT_TRUE(ThreadEnded(id));
    EXPECT_EQ(1, client.LinkDown());
    EXPECT_FALSE(client.CanSend());
    EXPECT_EQ(0, transport.disconnects.load());
    // The one send is the hello from Connect, so Stop sent nothing of its own.
    EXPECT_EQ(1u, transport.SendCount());
}

namespace
{
struct AddressCase
{
    const char* text;
    uint32_t want;
};
// GoogleTest finds this overload through the argument's namespace and prints the text instead of
// the struct's raw bytes.
void PrintTo(const AddressCase& c, std::ostream* os)
{
    *os << c.text;
}

class ClientAddress : public ::testing::TestWithParam<AddressCase>
{
};
} // namespace

TEST_P(ClientAddress, ReachesTheTransportInHostOrder)
{
    FakeTransport transport;
    CClientSocket client;
    client.SetTransport(&transport);
    ASSERT_EQ(1, client.Connect(GetParam().text, 36888, "M"));
    EXPECT_EQ(GetParam().want, transport.lastAddress.address);
    client.Stop();
}

INSTANTIATE_TEST_SUITE_P(Addresses, ClientAddress,
                         ::testing::Values(AddressCase{"127.0.0.1", 0x7F000001u},
                                           AddressCase{"192.168.10.20", 0xC0A80A14u},
                                           AddressCase{"localhost", 0xFFFFFFFFu},
                                           AddressCase{"log-server.example", 0xFFFFFFFFu},
                                           AddressCase{"1.2.3.4.5", 0xFFFFFFFFu}));

namespace
{
struct HelloNameCase
{
    const char* name;
    const char* path;
    const char* want;
};
void PrintTo(const HelloNameCase& c, std::ostream* os)
{
    *os << c.name;
}

class HelloName : public ::testing::TestWithParam<HelloNameCase>
{
};
} // namespace

TEST_P(HelloName, ProcessNameRule)
{
    ClientHello hello;
    // A nonzero fill makes a byte that BuildHello leaves unwritten show up in the zero check on
    // the rest of the name field.
    memset(&hello, 0x55, sizeof hello);
    CClientSocket::BuildHello(&hello, "MOD", GetParam().path);
    EXPECT_STREQ(GetParam().want, hello.process);
    // Built from the whole 32-byte array, since a plain C string would stop at the first zero and
    // hide what follows it.
    const std::string field(hello.process, sizeof hello.process);
    EXPECT_TRUE(AllZero(field.substr(strlen(GetParam().want))));
    EXPECT_EQ(184u, hello.size);
    EXPECT_STREQ("MOD", hello.module);
}

// The name runs from the last backslash to the last dot after it; without such a dot it is
// UNKNOWN, even if a folder has one. "Forty" has 40 characters before its dot and is cut to 31,
// which leaves the 32nd byte for the closing zero; "ThirtyOne" just fits.
INSTANTIATE_TEST_SUITE_P(
    Names, HelloName,
    ::testing::Values(HelloNameCase{"Plain", "C:\\apps\\server.exe", "server"},
                      HelloNameCase{"TwoDots", "C:\\apps\\my.tool.exe", "my.tool"},
                      HelloNameCase{"NoDot", "C:\\apps\\tool", "UNKNOWN"},
                      HelloNameCase{"DotOnlyInFolder", "C:\\app.v2\\tool", "UNKNOWN"},
                      HelloNameCase{"Forty", "C:\\x\\abcdefghijklmnopqrstuvwxyz0123456789ABCD.exe",
                                    "abcdefghijklmnopqrstuvwxyz01234"},
                      HelloNameCase{"ThirtyOne", "C:\\x\\abcdefghijklmnopqrstuvwxyz01234.exe",
                                    "abcdefghijklmnopqrstuvwxyz01234"},
                      HelloNameCase{"Bare", "prog.exe", "prog"}),
    [](const ::testing::TestParamInfo<HelloNameCase>& i) { return std::string(i.param.name); });

TEST(HelloModule, FourteenCharactersAreCutToEleven)
{
    ClientHello hello;
    CClientSocket::BuildHello(&hello, "ABCDEFGHIJKLMN", "C:\\a.exe");
    EXPECT_EQ(std::string("ABCDEFGHIJK\0", 12), std::string(hello.module, 12));
}

namespace
{
// One way for Connect to fail. A helloResult of -1 is what the rows use when the hello is meant to
// go through; other values are the result the send reports.
struct FailCase
{
    const char* name;
    bool transport;
    int32_t connectResult;
    int32_t helloResult;
    const char* address;
    const char* module;
};
void PrintTo(const FailCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClientConnectFails : public ::testing::TestWithParam<FailCase>
{
};
} // namespace

TEST_P(ClientConnectFails, LeavesNoThreadAndTheLinkDown)
{
    const FailCase& c = GetParam();
    FakeTransport transport;
    transport.connectResult = c.connectResult;
    transport.helloResult = c.helloResult;
    CClientSocket client;
    if (c.transport)
        client.SetTransport(&transport);
    EXPECT_EQ(0, client.Connect(c.address, 36888, c.module));
    EXPECT_FALSE(client.HasThread());
    EXPECT_EQ(1, client.LinkDown());
    EXPECT_FALSE(client.CanSend());
    // Some failures come before a thread was registered with the transport; then there is no id to
    // check.
    if (transport.notifyThread)
    {
        EXPECT_TRUE(ThreadEnded(transport.notifyThread));
    }
    // A later connect that works still works.
    if (c.transport)
    {
        // The same client object is used again, so this also shows that the failed attempt left
        // nothing behind that blocks a new one.
        transport.connectResult = 1;
        transport.helloResult = -1;
        EXPECT_EQ(1, client.Connect("127.0.0.1", 36888, "M"));
        client.Stop();
    }
}

// Each row departs from a working setup in one value only, so a failing row points at its cause.
// 183 is one byte less than the 184 of the hello: a partial send counts as a failure.
INSTANTIATE_TEST_SUITE_P(
    Failures, ClientConnectFails,
    ::testing::Values(FailCase{"NoTransport", false, 1, -1, "127.0.0.1", "M"},
                      FailCase{"NullAddress", true, 1, -1, nullptr, "M"},
                      FailCase{"NullModule", true, 1, -1, "127.0.0.1", nullptr},
                      FailCase{"TransportRefuses", true, 0, -1, "127.0.0.1", "M"},
                      FailCase{"HelloShortByOne", true, 1, 183, "127.0.0.1", "M"},
                      FailCase{"HelloNotSent", true, 1, 0, "127.0.0.1", "M"}),
    [](const ::testing::TestParamInfo<FailCase>& i) { return std::string(i.param.name); });

// The link ends only on a notice of kind kLinkNoticeEnded with an lParam of 0. The messages before
// the sleep each miss that in one way and must change nothing.
TEST_F(Client, OtherNoticesLeaveTheLinkUpAndKindTwoEndsIt)
{
    client.SetTransport(&transport);
    ASSERT_EQ(1, client.Connect("127.0.0.1", 1, "M"));
    const DWORD id = transport.notifyThread;
    ASSERT_TRUE(transport.Post(kLinkNoticeEnded, 1)); // lParam not 0
    ASSERT_TRUE(transport.Post(1, 0));                // another kind
    ASSERT_TRUE(transport.Post(3, 0));
    ASSERT_TRUE(transport.Post(kLinkNoticeEnded, 0, true)); // no notice at all
    // Windows refuses to post to a thread that has no message queue, so this also shows that the
    // client's thread has one.
    ASSERT_TRUE(PostThreadMessageW(id, WM_USER + 7, 0, 0)); // any other message
    // That nothing happens cannot be waited for, so the thread gets 100 ms to work through the
    // queue before the flags are read.
    Sleep(100);
    EXPECT_EQ(0, client.LinkDown());
    EXPECT_TRUE(client.CanSend());
    EXPECT_FALSE(ThreadEnded(id, 0));

    ASSERT_TRUE(transport.Post(kLinkNoticeEnded, 0));
    EXPECT_TRUE(WaitLinkDown(client));
    EXPECT_TRUE(ThreadEnded(id));
    EXPECT_FALSE(client.CanSend());
    EXPECT_FALSE(client.HasThread()); // the thread gave itself up: Stop has nothing to wait for
}

TEST_F(Client, QuitMessageEndsTheLink)
{
    client.SetTransport(&transport);
    ASSERT_EQ(1, client.Connect("127.0.0.1", 1, "M"));
    // Goes straight to the thread instead of through the transport's Post: the link must also be
    // marked down when the thread is told to quit without a notice.
    ASSERT_TRUE(PostToThread(transport.notifyThread, WM_QUIT, 0, 0));
    EXPECT_TRUE(WaitLinkDown(client));
    EXPECT_TRUE(ThreadEnded(transport.notifyThread));
}

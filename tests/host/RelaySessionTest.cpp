// The relay's sessions against a scripted collector on loopback: the RELP
// exchange (open, syslog commands, answers in any order, close), the answers
// that end a session, the window, and octet-counted syslog over TCP.
#include "CRelpFraming.h"
#include "CRelpSession.h"
#include "CSyslogTcpSession.h"
#include "TestSockets.h"
#include <gtest/gtest.h>
#include <functional>

using namespace net_test;

namespace
{
// The commands line counts as much as the status: the NoSyslog case below answers 200 OK without
// syslog and is refused.
const char kOpenAnswer[] = "200 OK\nrelp_version=0\nrelp_software=peer\ncommands=syslog";

// Asks done before each pump, so a condition that already holds costs no pumping. A condition that
// never comes true makes this a plain wait of ms, after which it returns false.
bool PumpUntil(CRelaySession& session, const std::function<bool()>& done, DWORD ms = 5000)
{
    const DWORD start = GetTickCount();
    while (!done())
    {
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // gives 32 ms.
        if (GetTickCount() - start > ms)
            return false;
        session.Pump(5);
    }
    return true;
}

// The collector's end: a loopback listener, the accepted connection and the
// frames read from it. The test thread drives both ends in turn.
class Peer
{
public:
    // The session has to be connecting before Accept, since one thread drives both ends and nobody
    // else could make the connection meanwhile. ASSERT macros return from the function they stand
    // in, so helpers that use them must return void.
    void Start(CRelaySession& session)
    {
        ASSERT_TRUE(m_listener.IsValid());
        session.Connect(Loopback(m_listener.Port()), 5000);
        session.Pump(0);
        m_socket = m_listener.Accept();
        ASSERT_TRUE(m_socket.IsValid());
    }
    // Frames of the session until n came (pumping it meanwhile).
    std::vector<CRelpFraming::Frame> Frames(CRelaySession& session, size_t n)
    {
        // May end up with fewer than n frames, when the connection closed or 5 s went by, so
        // callers check the size first. With n = 0 the first check reads what is there and ends
        // the wait without a pump.
        std::vector<CRelpFraming::Frame> out;
        PumpUntil(session,
                  [&]
                  {
                      char buf[65536];
                      bool closed = false;
                      // A wait of 0 keeps recv from blocking this thread, which also has to pump
                      // the session.
                      while (!closed && Readable(m_socket.Get(), 0))
                      {
                          const int got = recv(m_socket.Get(), buf, sizeof buf, 0);
                          closed = got <= 0;
                          if (!closed)
                          {
                              // The raw bytes are kept as well, because the octet-counted stream
                              // of the TCP test is compared as it came and holds no RELP frames.
                              m_bytes.append(buf, size_t(got));
                              m_framing.Feed(buf, size_t(got));
                          }
                      }
                      CRelpFraming::Frame f;
                      // The size is checked before Next, so a frame beyond n stays in m_framing
                      // for the next call instead of being taken out and lost.
                      while (out.size() < n && m_framing.Next(&f) == CRelpFraming::kFrame)
                          out.push_back(f);
                      return closed || out.size() >= n;
                  });
        return out;
    }
    void Send(const std::string& bytes)
    {
        send(m_socket.Get(), bytes.data(), int(bytes.size()), 0);
    }
    // The transaction number ties the answer to its command, so a test can answer in whatever
    // order it likes.
    void Answer(uint32_t txnr, const std::string& data)
    {
        std::string b;
        CRelpFraming::Append(&b, txnr, "rsp", data.data(), data.size());
        Send(b);
    }
    // Opens a RELP session as a collector would.
    void Open(CRelpSession& session)
    {
        // The session speaks first, and the answer needs the number of its open frame. The open
        // uses up number 1, so the first message after it goes out as 2.
        const std::vector<CRelpFraming::Frame> f = Frames(session, 1);
        ASSERT_EQ(1u, f.size());
        ASSERT_EQ("open", f[0].command);
        EXPECT_NE(std::string::npos, f[0].data.find("relp_version=0\n"));
        EXPECT_NE(std::string::npos, f[0].data.find("commands=syslog"));
        Answer(f[0].txnr, kOpenAnswer);
        ASSERT_TRUE(PumpUntil(session, [&] { return session.GetState() == CRelaySession::kUp; }));
    }
    void Close() { m_socket.Reset(); }
    const std::string& Bytes() const { return m_bytes; }

private:
    Listener m_listener;
    CSocket m_socket;
    // Lives across calls of Frames, so a frame split between two reads is completed by the later
    // one.
    CRelpFraming m_framing;
    std::string m_bytes;
};
} // namespace

TEST(RelpSession, MessagesAreForgottenOnlyOnceAnsweredAndInOrder)
{
    Peer peer;
    CRelpSession session;
    peer.Start(session);
    peer.Open(session);
    const char* const texts[] = {"<14>1 - h a - M - one", "<14>1 - h a - M - two",
                                 "<14>1 - h a - M - three"};
    // The messages get the numbers 10, 11 and 12. Starting above 0 keeps "nothing taken" (0)
    // distinct from the first message.
    for (int i = 0; i < 3; ++i)
        session.Add(texts[i], uint32_t(strlen(texts[i])), 10 + uint64_t(i));
    const std::vector<CRelpFraming::Frame> f = peer.Frames(session, 3);
    ASSERT_EQ(3u, f.size());
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ("syslog", f[i].command);
        EXPECT_EQ(texts[i], f[i].data);
        // NextTxnr of the number before the first gives the first again, so the frames must count
        // up by one: 2, 3, 4 after an open of 1.
        EXPECT_EQ(CRelpFraming::NextTxnr(f[0].txnr - 1) + uint32_t(i), f[i].txnr);
    }
    // The third answered first: nothing is taken until the first is.
    peer.Answer(f[2].txnr, "200 OK");
    // The condition is never true: this just pumps for 100 ms, so that the early answer has
    // arrived before Taken is checked.
    PumpUntil(
        session, [] { return false; }, 100);
    EXPECT_EQ(0u, session.Taken());
    peer.Answer(f[0].txnr, "200 OK");
    ASSERT_TRUE(PumpUntil(session, [&] { return session.Taken() == 10; }));
    peer.Answer(f[1].txnr, "200 OK");
    // Taken jumps from 10 to 12: the answer to the second message also releases the third, whose
    // answer came earlier and was remembered.
    ASSERT_TRUE(PumpUntil(session, [&] { return session.Taken() == 12; }));
    EXPECT_EQ(CRelaySession::kUp, session.GetState());
    // Finish says close; an unanswered close still ends the session.
    session.Finish(200);
    EXPECT_EQ(CRelaySession::kBroken, session.GetState());
    // The close frame was sent before the session broke and can still be read from the peer's
    // socket.
    const std::vector<CRelpFraming::Frame> last = peer.Frames(session, 1);
    ASSERT_EQ(1u, last.size());
    EXPECT_EQ("close", last[0].command);
    EXPECT_EQ(f[2].txnr + 1, last[0].txnr);
}

namespace
{
// With openAnswer set the session must fail while opening, and reply is not used. Otherwise it
// opens normally, sends one message and then meets reply.
struct Ending
{
    const char* name;
    const char* openAnswer; // null: the usual one
    std::string reply;      // after one message was sent; "" closes the connection
    const char* why;
};
// GoogleTest finds this by the argument's namespace and prints the case's name instead of its raw
// bytes.
void PrintTo(const Ending& e, std::ostream* os)
{
    *os << e.name;
}
class RelpEnds : public ::testing::TestWithParam<Ending>
{
};
} // namespace

TEST_P(RelpEnds, TheSessionBreaksAndNothingUnansweredIsTaken)
{
    const Ending& e = GetParam();
    Peer peer;
    CRelpSession session;
    peer.Start(session);
    if (e.openAnswer)
    {
        const std::vector<CRelpFraming::Frame> f = peer.Frames(session, 1);
        ASSERT_EQ(1u, f.size());
        peer.Answer(f[0].txnr, e.openAnswer);
    }
    else
    {
        peer.Open(session);
        session.Add("<14>1 - h a - M - x", 19, 1);
        // Waiting for the frame makes sure the message is out and unanswered, under number 2,
        // before the reply arrives. The replies in the table rely on that number.
        ASSERT_EQ(1u, peer.Frames(session, 1).size());
        if (e.reply.empty())
            peer.Close();
        else
            peer.Send(e.reply);
    }
    ASSERT_TRUE(PumpUntil(session, [&] { return session.GetState() == CRelaySession::kBroken; }));
    EXPECT_NE(std::string::npos, session.Why().find(e.why)) << session.Why();
    EXPECT_EQ(0u, session.Taken());
    // A broken session must not accept messages it can no longer send.
    EXPECT_FALSE(session.HasRoom());
}

// The replies are written out as number, command, data length and data: "500 error" has 9
// characters. Number 2 is the one message, and 77 was never given to a command.
INSTANTIATE_TEST_SUITE_P(
    Answers, RelpEnds,
    ::testing::Values(Ending{"Refused", "500 busy", "", "refused the session: 500 busy"},
                      Ending{"NoSyslog", "200 OK\nrelp_version=0\ncommands=other", "", "refused"},
                      Ending{"NotTaken", nullptr, "2 rsp 9 500 error\n", "did not take a message"},
                      Ending{"ServerClose", nullptr, "0 serverclose 0\n", "closing the session"},
                      Ending{"UnknownTxnr", nullptr, "77 rsp 6 200 OK\n", "not open"},
                      Ending{"Command", nullptr, "2 syslog 3 abc\n", "unexpected \"syslog\""},
                      Ending{"Garbage", nullptr, "HTTP/1.1 400 Bad Request\r\n", "no RELP frame"},
                      Ending{"PeerCloses", nullptr, "", "closed the connection"}));

TEST(RelpSession, AtMostAWindowOfMessagesWaitsForAnswers)
{
    Peer peer;
    CRelpSession session;
    peer.Start(session);
    peer.Open(session);
    size_t added = 0;
    // The bound of 5000 ends the loop should HasRoom never turn false. Messages are numbered from
    // 1, so the first answer moves Taken to 1.
    while (session.HasRoom() && added < 5000)
        session.Add("m", 1, ++added);
    EXPECT_EQ(CRelpSession::kWindow, added);
    ASSERT_EQ(added, peer.Frames(session, added).size());
    peer.Answer(2, "200 OK"); // the first syslog command (the open was 1)
    ASSERT_TRUE(PumpUntil(session, [&] { return session.Taken() == 1; }));
    EXPECT_TRUE(session.HasRoom());
}

TEST(SyslogTcpSession, MessagesGoOutOctetCountedAndCountAsTakenOnceSent)
{
    Peer peer;
    CSyslogTcpSession session;
    peer.Start(session);
    ASSERT_TRUE(PumpUntil(session, [&] { return session.GetState() == CRelaySession::kUp; }));
    const std::string a = "<14>1 - h a - M - first", b = "<14>1 - h a - M - line\nsecond";
    session.Add(a.data(), uint32_t(a.size()), 5);
    session.Add(b.data(), uint32_t(b.size()), 6);
    // The peer has neither read nor answered anything yet: with plain TCP, handing the bytes to
    // the connection is enough.
    ASSERT_TRUE(PumpUntil(session, [&] { return session.Taken() == 6; }));
    // The count covers the message alone, and a newline inside it is an ordinary byte: a has 23
    // bytes and b 29, so the second count follows directly on "first".
    const std::string want =
        std::to_string(a.size()) + " " + a + std::to_string(b.size()) + " " + b;
    // With n = 0 the framing is fed but never asked for a frame, so these bytes, which are not
    // RELP, do no harm there.
    peer.Frames(session, 0);
    ASSERT_TRUE(PumpUntil(session,
                          [&]
                          {
                              peer.Frames(session, 0);
                              return peer.Bytes().size() >= want.size();
                          }));
    EXPECT_EQ(want, peer.Bytes());
    peer.Close();
    ASSERT_TRUE(PumpUntil(session, [&] { return session.GetState() == CRelaySession::kBroken; }));
    EXPECT_NE(std::string::npos, session.Why().find("closed the connection")) << session.Why();
}

TEST(SyslogTcpSession, NoCollectorBreaksTheConnectingSession)
{
    CWinsock winsock;
    CSyslogTcpSession session;
    session.Connect(Loopback(UnusedPort()), 3000);
    // The 10 s allowed here exceed the 3000 given to Connect, so the session's own limit comes
    // first.
    ASSERT_TRUE(PumpUntil(
        session, [&] { return session.GetState() == CRelaySession::kBroken; }, 10000));
    EXPECT_NE(std::string::npos, session.Why().find("connect")) << session.Why();
}

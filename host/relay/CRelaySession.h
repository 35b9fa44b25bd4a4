// CRelaySession: one connection to the collector: the non-blocking socket
// (to the first of the collector's addresses that takes it), TLS on it when
// asked for, the bytes waiting to go out and the state of the link. The
// protocols derive from it (octet-counted syslog, RELP) and say how a message
// is framed and when the collector has taken it; over TLS they see the plain
// bytes. The relay's worker thread alone uses a session; no lock.
#pragma once
#include "CSocket.h"
#include "CTlsChannel.h"
#include <winsock2.h>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class CRelaySession
{
public:
    enum State
    {
        kConnecting, // the TCP connection is being made
        kOpening,    // connected; the TLS handshake or the protocol's own opening is under way
        kUp,         // messages can be added
        kBroken,     // ended: Why() says why; a new session is needed
    };

    CRelaySession();
    virtual ~CRelaySession();
    CRelaySession(const CRelaySession&) = delete;
    CRelaySession& operator=(const CRelaySession&) = delete;

    // Speaks TLS with credentials (which must outlive the session) on the
    // connection Connect makes; before Connect.
    void UseTls(CTlsCredentials& credentials) { m_credentials = &credentials; }
    // Starts connecting to the first of targets (IPv4 or IPv6), then to the
    // next while one refuses; the connection, the TLS handshake and the
    // opening must be done within timeoutMs, or the session breaks.
    void Connect(const std::vector<sockaddr_storage>& targets, DWORD timeoutMs);
    // The same for one IPv4 address.
    void Connect(const sockaddr_in& target, DWORD timeoutMs);
    // True while another message can be added: the session is up and neither
    // the bytes waiting nor the protocol's window are full.
    virtual bool HasRoom() const;
    // Frames message number (numbers rise from message to message) for sending.
    virtual void Add(const char* message, uint32_t length, uint64_t number) = 0;
    // Sends what it can and takes what came; when nothing could move at once
    // it first waits up to ms for the socket. The state afterwards.
    State Pump(DWORD ms);
    // The number of the last message the collector has taken, every one
    // before it too; 0 while none.
    uint64_t Taken() const { return m_taken; }
    // The number of a message the collector answered with an error (which
    // broke the session); 0 for none.
    uint64_t Refused() const { return m_refused; }
    // Ends the session: the protocol's own close (answered within ms), then
    // the socket. Messages not taken by then stay not taken.
    virtual void Finish(DWORD ms);

    State GetState() const { return m_state; }
    const std::string& Why() const { return m_why; }
    // Plain bytes waiting to go out (over TLS also those encrypted and not
    // yet sent).
    size_t Waiting() const { return m_out.size() - m_outAt + m_sealed; }
    // The address the connection goes to ("a.b.c.d" or "[v6]"), once made.
    const std::string& Address() const { return m_address; }
    // The collector's certificate ("subject ..., issuer ..."), once the TLS
    // handshake is done; empty without TLS.
    std::string Peer() const { return m_tls ? m_tls->Peer() : std::string(); }

protected:
    // The connection is made: the protocol starts (tcp: up at once).
    virtual void OnConnected() = 0;
    // Bytes came from the collector; false when they break the protocol (the
    // protocol has called Break).
    virtual bool OnReceived(const char* bytes, size_t n) = 0;
    // More bytes went out; SentTotal() has grown.
    virtual void OnSent() {}

    void Break(const std::string& why);
    void SetState(State s) { m_state = s; }
    void SetTaken(uint64_t number) { m_taken = number; }
    void SetRefused(uint64_t number) { m_refused = number; }
    // Appends bytes to send; StreamTotal() afterwards is the stream offset of
    // their end.
    std::string& Out() { return m_out; }
    uint64_t StreamTotal() const { return m_sentTotal + Waiting(); }
    uint64_t SentTotal() const { return m_sentTotal; }

    static const size_t kMaxWaiting = 1u << 20; // bytes waiting before HasRoom says no

private:
    struct Record
    {
        uint64_t wireEnd; // m_wire's stream offset just behind it
        size_t plain;     // plain bytes it holds
    };

    // Moves bytes both ways without waiting; true when any moved.
    bool Move();
    // Sends bytes from *at on as far as the socket takes them at once,
    // moving *at; breaks the session when the connection broke. The bytes sent.
    size_t SendBytes(const std::string& bytes, size_t* at);
    // Sends what m_out holds (no TLS); true when any went or the session broke.
    bool SendPlain();
    // Encrypts what m_out holds into m_wire as far as m_wire has room, and
    // sends m_wire; true when any went.
    bool SendTls();
    // Received bytes: decrypted first over TLS; false when they ended the session.
    bool Received(const char* bytes, size_t n);
    // Starts connecting to the next address; false (broken) when none is left.
    bool ConnectNext();
    bool FinishConnect(DWORD ms);
    // Waits up to ms until the socket can read, or write while output waits
    // (both at once, which CSocketWait's waits for one of them can't).
    void Wait(DWORD ms);
    std::string SocketError(const char* what, int error) const;

    static const size_t kMaxWire = 256u << 10; // encrypted bytes made ahead of sending

    CSocket m_socket;
    std::vector<sockaddr_storage> m_targets;
    size_t m_nextTarget = 0;
    std::string m_address;
    CTlsCredentials* m_credentials = nullptr;
    std::unique_ptr<CTlsChannel> m_tls;
    std::string m_wire;           // TLS bytes to send
    size_t m_wireAt = 0;          // first of them not sent
    uint64_t m_wireSentTotal = 0; // TLS bytes sent so far
    std::deque<Record> m_records; // encrypted records not wholly sent
    size_t m_sealed = 0;          // plain bytes in m_records
    State m_state;
    std::string m_why;
    std::string m_out;
    size_t m_outAt;
    uint64_t m_sentTotal;
    uint64_t m_taken;
    uint64_t m_refused;
    DWORD m_deadline; // tick count by which the session must be up
};

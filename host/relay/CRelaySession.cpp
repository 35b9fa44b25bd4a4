/*
 * Drives one connection to the collector on a non-blocking socket, in plain TCP or through a TLS
 * channel. Connect starts the first address; each Pump then moves the state on from kConnecting
 * through kOpening, sends what is queued in m_out and reads what has come. With TLS, plain bytes
 * are sealed from m_out into m_wire and leave from there. The protocol on top is told through
 * OnConnected, OnSent and OnReceived. Failures end in Break, which closes the socket and keeps the
 * reason, so callers need only look at the state.
 */
#include "CRelaySession.h"
#include "CRelayAddress.h"
#include "CSocketWait.h"
#include <ws2tcpip.h>
#include <cstdio>
#include <cstring>

namespace
{
const size_t kReceiveChunk = 64u << 10;
const size_t kSendChunk = 256u << 10;

// Drops the bytes before *at once all are sent, or once more than slack are.
void Compact(std::string* bytes, size_t* at, size_t slack)
{
    if (*at == bytes->size())
    {
        bytes->clear();
        *at = 0;
    }
    else if (*at > slack)
    {
        // Erasing moves all the bytes that remain, so it waits until the sent part exceeds slack
        // instead of happening after each partial send.
        bytes->erase(0, *at);
        *at = 0;
    }
}
} // namespace

CRelaySession::CRelaySession()
    : m_state(kBroken), m_why("not connected"), m_outAt(0), m_sentTotal(0), m_taken(0), m_refused(0),
      m_deadline(0)
{
}

CRelaySession::~CRelaySession() {}

std::string CRelaySession::SocketError(const char* what, int error) const
{
    char text[128];
    snprintf(text, sizeof text, "%s (socket error %d)", what, error);
    return text;
}

void CRelaySession::Break(const std::string& why)
{
    // The first reason stands: a later Break, such as the one that ends Finish, doesn't replace
    // it.
    if (m_state == kBroken)
        return;
    m_state = kBroken;
    m_why = why;
    m_socket.Reset();
}

void CRelaySession::Connect(const sockaddr_in& target, DWORD timeoutMs)
{
    sockaddr_storage one = {};
    memcpy(&one, &target, sizeof target);
    Connect(std::vector<sockaddr_storage>(1, one), timeoutMs);
}

void CRelaySession::Connect(const std::vector<sockaddr_storage>& targets, DWORD timeoutMs)
{
    m_targets = targets;
    m_nextTarget = 0;
    m_state = kConnecting;
    m_why.clear();
    // Set once for the whole attempt: further addresses, the TLS handshake and the protocol's
    // opening all share this time.
    m_deadline = GetTickCount() + timeoutMs;
    ConnectNext();
}

bool CRelaySession::ConnectNext()
{
    std::string failure = "no address to connect to";
    while (m_nextTarget < m_targets.size())
    {
        const sockaddr_storage& target = m_targets[m_nextTarget++];
        m_address = CRelayAddress::Text(target);
        const int size = target.ss_family == AF_INET6 ? int(sizeof(sockaddr_in6))
                                                       : int(sizeof(sockaddr_in));
        m_socket.Reset(socket(target.ss_family, SOCK_STREAM, IPPROTO_TCP));
        u_long nonBlocking = 1;
        if (!m_socket || ioctlsocket(m_socket.Get(), FIONBIO, &nonBlocking) != 0)
        {
            failure = SocketError(("no socket for " + m_address).c_str(), WSAGetLastError());
            continue;
        }
        BOOL noDelay = TRUE; // answers and small batches go out at once
        setsockopt(m_socket.Get(), IPPROTO_TCP, TCP_NODELAY,
                   reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
        if (connect(m_socket.Get(), reinterpret_cast<const sockaddr*>(&target), size) == 0)
            return true;
        const int error = WSAGetLastError();
        // The connect is under way; FinishConnect learns how it ends. Any other error moves on to
        // the next address at once, and the last failure becomes the reason if none is left.
        if (error == WSAEWOULDBLOCK)
            return true;
        failure = SocketError(("can't connect to " + m_address).c_str(), error);
    }
    Break(failure);
    return false;
}

// The limit is tested before bytes are added, so what is added next may go past it.
bool CRelaySession::HasRoom() const
{
    return m_state == kUp && Waiting() < kMaxWaiting;
}

bool CRelaySession::FinishConnect(DWORD ms)
{
    bool failed = false;
    const bool connected = CSocketWait::Writable(m_socket.Get(), ms, &failed);
    if (failed)
    {
        // The socket's own error tells why the connect failed; if it reports 0, connection refused
        // stands in for it.
        int error = 0;
        int size = sizeof error;
        getsockopt(m_socket.Get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
        const std::string why =
            SocketError(("can't connect to " + m_address).c_str(), error ? error : WSAECONNREFUSED);
        // ConnectNext leaves the state at kConnecting when another attempt starts, so the next
        // Pump waits for that one.
        if (m_nextTarget < m_targets.size())
            ConnectNext(); // the collector's next address
        else
            Break(why);
        return false;
    }
    if (!connected)
        return false;
    // Set before OnConnected, as setting it afterwards would overwrite a state changed in there.
    m_state = kOpening;
    if (m_credentials)
    {
        m_tls.reset(new CTlsChannel(*m_credentials));
        std::string why;
        if (m_tls->Start(&m_wire, &why) == CTlsChannel::kFailed)
        {
            Break(why);
            return false;
        }
        return true; // the protocol opens once the handshake is done
    }
    OnConnected();
    return m_state != kBroken;
}

size_t CRelaySession::SendBytes(const std::string& bytes, size_t* at)
{
    size_t sent = 0;
    while (bytes.size() > *at)
    {
        const size_t left = bytes.size() - *at;
        // The chunk limit keeps the length within an int, however much is queued.
        const size_t chunk = left < kSendChunk ? left : kSendChunk;
        const int n = send(m_socket.Get(), bytes.data() + *at, int(chunk), 0);
        if (n <= 0)
        {
            const int error = WSAGetLastError();
            // A full socket buffer is no failure: *at marks where the next call goes on.
            if (n < 0 && error == WSAEWOULDBLOCK)
                break;
            Break(SocketError("the connection broke while sending", error));
            break;
        }
        *at += size_t(n);
        sent += size_t(n);
    }
    return sent;
}

bool CRelaySession::SendPlain()
{
    const size_t sent = SendBytes(m_out, &m_outAt);
    m_sentTotal += sent;
    return sent > 0 || m_state == kBroken;
}

bool CRelaySession::SendTls()
{
    // Plain bytes into records while the encrypted ones waiting have room.
    while (m_tls->IsOpen() && m_out.size() > m_outAt && m_wire.size() - m_wireAt < kMaxWire)
    {
        const size_t left = m_out.size() - m_outAt;
        const size_t chunk = left < m_tls->MaxChunk() ? left : m_tls->MaxChunk();
        std::string why;
        if (!m_tls->Seal(m_out.data() + m_outAt, chunk, &m_wire, &why))
        {
            Break(why);
            return true;
        }
        m_outAt += chunk;
        m_sealed += chunk;
        // wireEnd is the record's end counted from the first encrypted byte of the connection:
        // with 1000 bytes sent and 200 waiting, this record included, it is 1200. The count holds
        // when Compact moves the bytes in m_wire.
        m_records.push_back(Record{m_wireSentTotal + (m_wire.size() - m_wireAt), chunk});
    }
    const size_t sent = SendBytes(m_wire, &m_wireAt);
    m_wireSentTotal += sent;
    if (m_state == kBroken)
        return true;
    // A record counts as sent once its last byte has left.
    while (!m_records.empty() && m_records.front().wireEnd <= m_wireSentTotal)
    {
        m_sentTotal += m_records.front().plain;
        m_sealed -= m_records.front().plain;
        m_records.pop_front();
    }
    Compact(&m_wire, &m_wireAt, kMaxWire);
    return sent > 0;
}

bool CRelaySession::Received(const char* bytes, size_t n)
{
    if (!m_tls)
        return OnReceived(bytes, n);
    const bool wasOpen = m_tls->IsOpen();
    std::string plain, why;
    const CTlsChannel::Result r = m_tls->Feed(bytes, n, &m_wire, &plain, &why);
    if (r == CTlsChannel::kFailed)
    {
        Break(why);
        return false;
    }
    if (r == CTlsChannel::kWorking)
        return true;
    // The chunk that ends the handshake may already carry data, so OnConnected must run before
    // that data reaches OnReceived.
    if (!wasOpen)
    {
        OnConnected(); // the handshake is done and the certificate taken
        if (m_state == kBroken)
            return false;
    }
    if (!plain.empty() && !OnReceived(plain.data(), plain.size()))
        return false;
    // Tested after the data is delivered, so that answers arriving together with the close still
    // count.
    if (r == CTlsChannel::kClosed)
    {
        Break(why);
        return false;
    }
    return true;
}

bool CRelaySession::Move()
{
    const uint64_t before = m_sentTotal;
    bool moved = m_tls ? SendTls() : SendPlain();
    if (m_state == kBroken)
        return true;
    Compact(&m_out, &m_outAt, kMaxWaiting);
    if (m_sentTotal != before)
        OnSent();
    char buffer[kReceiveChunk];
    // Reads until the socket has no more. The state is tested each round because handling the
    // bytes can break the connection and close the socket.
    while (m_state != kBroken)
    {
        const int n = recv(m_socket.Get(), buffer, sizeof buffer, 0);
        if (n == 0)
        {
            Break("the collector closed the connection");
            return true;
        }
        if (n < 0)
        {
            const int error = WSAGetLastError();
            if (error != WSAEWOULDBLOCK)
                Break(SocketError("the connection broke", error));
            break;
        }
        moved = true;
        if (!Received(buffer, size_t(n)))
            break;
    }
    return moved || m_state == kBroken;
}

void CRelaySession::Wait(DWORD ms)
{
    fd_set readable, writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_SET(m_socket.Get(), &readable);
    // Asked for only with bytes waiting; an idle socket is nearly always writable, and select
    // would return at once.
    if (m_out.size() > m_outAt || m_wire.size() > m_wireAt)
        FD_SET(m_socket.Get(), &writable);
    timeval tv = CSocketWait::Timeval(ms);
    select(0, &readable, &writable, nullptr, &tv);
}

CRelaySession::State CRelaySession::Pump(DWORD ms)
{
    if (m_state == kBroken)
        return m_state;
    if (m_state == kConnecting && !FinishConnect(ms))
    {
        // The signed difference holds when the tick count wraps: with a deadline of 0x10 and a
        // count of 0xFFFFFFF0 it is -32, so not yet due.
        if (m_state != kBroken && int(GetTickCount() - m_deadline) >= 0)
            Break("no connection within the time allowed");
        return m_state;
    }
    // Waits only when the first pass moved nothing, then tries once more. With ms at 0 it never
    // blocks.
    if (!Move() && m_state != kBroken && ms > 0)
    {
        Wait(ms);
        Move();
    }
    if (m_state == kOpening && int(GetTickCount() - m_deadline) >= 0)
        Break(m_tls && !m_tls->IsOpen() ? "the TLS handshake did not end in time"
                                        : "the collector did not answer the opening in time");
    return m_state;
}

void CRelaySession::Finish(DWORD ms)
{
    const DWORD start = GetTickCount();
    // Short pumps keep the overrun past ms small; what still waits when the time is up is not sent
    // by this session.
    while (m_state == kUp && Waiting() > 0 && GetTickCount() - start < ms)
        Pump(20);
    if (m_tls && m_state != kBroken)
    {
        m_tls->Close(&m_wire); // close_notify, sent as far as the socket takes it at once
        SendBytes(m_wire, &m_wireAt);
    }
    Break("closed");
}

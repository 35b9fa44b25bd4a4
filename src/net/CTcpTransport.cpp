/*
 * Carries log records over one TCP connection and reports its end once. Connect replaces an old
 * link, gets a socket, arms its close event and only then starts the watcher; Send gathers bytes
 * that Flush and SendAll push out. A send error and a close seen by the watcher meet in Break,
 * where the first one wins, and the watcher then posts the notice to the registered thread.
 * Registration has to precede the end of the link, since a notice with no thread to go to is not
 * kept. Close ends the watcher before it touches the socket.
 */
#include "CTcpTransport.h"
#include "CSocketWait.h"
#include "RecordHeap.h"
#include <ws2tcpip.h>
#include <cstring>

namespace
{
const DWORD kRetryPauseMs = 50;
const DWORD kMinAttemptMs = 100; // a connect in progress gets at least this long
const int kSocketSendBuffer = 1 << 20;
const int kNoticePostAttempts = 1000; // 1 ms apart, while the client thread has no queue yet

DWORD Elapsed(DWORD since)
{
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives
    // 32.
    return GetTickCount() - since;
}
} // namespace

CTcpTransport::CTcpTransport()
    : m_socketEvent(WSACreateEvent()), m_wakeEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_stopWatcher(false), m_broken(false), m_noticePosted(false), m_notifyMessage(0),
      m_notifyThread(0), m_notice{sizeof(LinkNotice), kLinkNoticeEnded, 0}, m_buffer(nullptr),
      m_capacity(0), m_fill(0), m_bufferWanted(kDefaultBufferBytes),
      m_connectTimeoutMs(kDefaultConnectTimeoutMs), m_sendTimeoutMs(kDefaultSendTimeoutMs)
{
}

CTcpTransport::~CTcpTransport()
{
    // The watcher uses this object's members, so it has to end before they are destroyed.
    Disconnect();
    dlfree(m_buffer);
}

int CTcpTransport::RegisterNotify(uint32_t message, int32_t, uint32_t threadId)
{
    // The message goes in before the thread id: PostNotice loads the id first, so a nonzero id it
    // sees from here comes with its message.
    m_notifyMessage.store(message, std::memory_order_release);
    m_notifyThread.store(threadId, std::memory_order_release);
    return 1;
}

CSocket CTcpTransport::ConnectWithRetry(uint32_t address, uint16_t port)
{
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(address);
    const DWORD start = GetTickCount();
    for (;;)
    {
        CSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        if (!s)
            return CSocket();
        u_long nonBlocking = 1;
        if (ioctlsocket(s.Get(), FIONBIO, &nonBlocking) != 0)
            return CSocket();
        int err = 0;
        if (connect(s.Get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
            err = WSAGetLastError();
        if (err == WSAEWOULDBLOCK)
        {
            const DWORD elapsed = Elapsed(start);
            DWORD wait = elapsed < m_connectTimeoutMs ? m_connectTimeoutMs - elapsed : 0;
            // The floor lets a late retry still finish: with a 3000 ms limit, a refusal at 2980 ms
            // sleeps 20 ms and the next try at 3000 ms gets 100 ms, not 0. Connect can thus
            // outlast its limit a little.
            if (wait < kMinAttemptMs)
                wait = kMinAttemptMs;
            bool failed = false;
            const bool writable = CSocketWait::Writable(s.Get(), wait, &failed);
            if (writable || failed)
            {
                int soError = 0;
                int len = sizeof soError;
                if (getsockopt(s.Get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError),
                               &len) != 0)
                    soError = WSAGetLastError();
                err = soError;
                // A failed wait without an error code is treated as a refusal, so the loop may
                // retry instead of returning an unconnected socket.
                if (!err && !writable)
                    err = WSAECONNREFUSED;
            }
            else
                err = WSAETIMEDOUT;
        }
        if (err == 0)
            return s;
        // Only a refusal is worth another try: the server may not listen yet.
        if (err != WSAECONNREFUSED || Elapsed(start) >= m_connectTimeoutMs)
            return CSocket();
        s.Reset();
        const DWORD left = m_connectTimeoutMs - Elapsed(start);
        Sleep(left < kRetryPauseMs ? left : kRetryPauseMs);
    }
}

int32_t CTcpTransport::Connect(const ServerAddress* address)
{
    Close(); // a link left from before; the registration stays
    if (!address || !m_winsock.IsStarted() || !m_socketEvent || !m_wakeEvent)
        return 0;
    // 0xFFFFFFFF is what the client passes for a string that is no address.
    if (address->address == 0xFFFFFFFFu || address->port == 0 || address->port > 0xFFFF)
        return 0;
    if (!m_buffer || m_capacity != m_bufferWanted)
    {
        dlfree(m_buffer);
        // A wanted size of 0 becomes 1, so every non-empty Send bypasses the buffer.
        m_capacity = m_bufferWanted ? m_bufferWanted : 1;
        m_buffer = static_cast<char*>(dlmalloc(m_capacity));
        if (!m_buffer)
        {
            m_capacity = 0;
            return 0;
        }
    }
    m_fill = 0;

    CSocket s = ConnectWithRetry(address->address, uint16_t(address->port));
    if (!s)
        return 0;
    BOOL noDelay = TRUE; // bytes are gathered here; nothing waits in the kernel
    setsockopt(s.Get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
               sizeof noDelay);
    int sendBuffer = kSocketSendBuffer;
    setsockopt(s.Get(), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sendBuffer),
               sizeof sendBuffer);
    WSAResetEvent(m_socketEvent.Get());
    if (WSAEventSelect(s.Get(), m_socketEvent.Get(), FD_CLOSE) != 0)
        return 0;

    m_socket = std::move(s);
    // The flags are reset before Start, because the watcher reads them as soon as it runs and a
    // stale stop would end it at once.
    m_broken.store(false, std::memory_order_release);
    m_noticePosted.store(false, std::memory_order_release);
    m_stopWatcher.store(false, std::memory_order_release);
    m_notice.error = 0;
    ResetEvent(m_wakeEvent.Get());
    if (!Start())
    {
        m_socket.Reset();
        return 0;
    }
    return 1;
}

int32_t CTcpTransport::Send(const void* buffer, uint32_t length, int32_t)
{
    if (!m_socket || m_broken.load(std::memory_order_acquire))
        return 0;
    // What is held goes out first when the record does not fit, which keeps the byte order: with
    // 262000 of 262144 bytes filled, a 200-byte record forces a flush. m_fill never exceeds
    // m_capacity, so the subtraction cannot wrap.
    if (length > m_capacity - m_fill && !Flush())
        return 0;
    // The buffer is empty here: a length this large either found m_fill at 0 or caused the flush
    // above.
    if (length >= m_capacity)
        return int32_t(SendAll(static_cast<const char*>(buffer), length));
    memcpy(m_buffer + m_fill, buffer, length);
    m_fill += length;
    return int32_t(length);
}

int CTcpTransport::Flush()
{
    if (!m_socket || m_broken.load(std::memory_order_acquire))
    {
        m_fill = 0;
        return 0;
    }
    if (m_fill == 0)
        return 1;
    const uint32_t n = m_fill;
    // Cleared before sending, so the bytes of a failed flush are dropped and not sent twice.
    m_fill = 0;
    return SendAll(m_buffer, n) == n ? 1 : 0;
}

uint32_t CTcpTransport::SendAll(const char* bytes, uint32_t length)
{
    // The whole call gets the send timeout for each buffer's worth of bytes: a
    // server that takes nothing, or takes bytes only now and then, ends the
    // link instead of holding the worker.
    const uint64_t loads = 1 + length / (m_capacity ? m_capacity : 1);
    // 600000 bytes through a 262144-byte buffer are 3 loads, so 15 s at the default 5 s. The cap
    // keeps the product within a DWORD.
    const uint64_t allowed64 = uint64_t(m_sendTimeoutMs) * loads;
    const DWORD allowed = allowed64 > 0x7FFFFFFFu ? 0x7FFFFFFFu : DWORD(allowed64);
    const DWORD start = GetTickCount();
    uint32_t sent = 0;
    while (sent < length)
    {
        const int n = send(m_socket.Get(), bytes + sent, int(length - sent), 0);
        if (n > 0)
        {
            sent += uint32_t(n);
            continue;
        }
        const int err = n == SOCKET_ERROR ? WSAGetLastError() : WSAECONNRESET;
        if (err != WSAEWOULDBLOCK)
        {
            Break(err);
            return sent;
        }
        const DWORD waited = Elapsed(start);
        if (waited >= allowed)
        {
            Break(WSAETIMEDOUT);
            return sent;
        }
        (void)CSocketWait::Writable(m_socket.Get(), allowed - waited); // then send again
    }
    return sent;
}

void CTcpTransport::Break(int error)
{
    bool expected = false;
    // The sending thread and the watcher can both meet the end; only the first exchange records
    // its error and wakes the watcher.
    if (!m_broken.compare_exchange_strong(expected, true))
        return;
    m_notice.error = error;
    SetEvent(m_wakeEvent.Get());
}

void CTcpTransport::PostNotice()
{
    // The message carries the address of m_notice, so this object must outlive the receiver's
    // handling of it.
    const DWORD thread = m_notifyThread.load(std::memory_order_acquire);
    if (thread)
    {
        // The client thread's queue exists from its first look at it; until
        // then a post fails and is tried again.
        for (int i = 0; i < kNoticePostAttempts; ++i)
        {
            if (PostThreadMessageW(thread, m_notifyMessage.load(std::memory_order_acquire),
                                   reinterpret_cast<WPARAM>(&m_notice), 0))
                break;
            if (m_stopWatcher.load(std::memory_order_acquire) ||
                GetLastError() != ERROR_INVALID_THREAD_ID)
                break;
            Sleep(1);
        }
    }
    m_noticePosted.store(true, std::memory_order_release);
}

void CTcpTransport::Run()
{
    HANDLE events[2] = {m_wakeEvent.Get(), m_socketEvent.Get()};
    while (!m_stopWatcher.load(std::memory_order_acquire))
    {
        if (m_broken.load(std::memory_order_acquire))
        {
            // The wake event is auto-reset and Break may leave it signalled, so the wait below can
            // return once without a stop; the flag keeps that extra pass from posting again.
            if (!m_noticePosted.load(std::memory_order_acquire))
                PostNotice();
            WaitForSingleObject(m_wakeEvent.Get(), INFINITE); // only a stop is left
            continue;
        }
        const DWORD r = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        if (r == WAIT_OBJECT_0 + 1)
        {
            WSANETWORKEVENTS happened;
            if (WSAEnumNetworkEvents(m_socket.Get(), m_socketEvent.Get(), &happened) != 0)
                Break(WSAGetLastError());
            else if (happened.lNetworkEvents & FD_CLOSE)
                Break(happened.iErrorCode[FD_CLOSE_BIT]);
        }
        else if (r != WAIT_OBJECT_0)
            Sleep(1); // a failed wait: look again
    }
}

void CTcpTransport::Disconnect()
{
    Close();
    // Cleared after Close, when no watcher is left to read it.
    m_notifyThread.store(0, std::memory_order_release);
}

void CTcpTransport::Close()
{
    if (HasThread())
    {
        // The flag is set before the event, so the woken watcher finds it.
        m_stopWatcher.store(true, std::memory_order_release);
        SetEvent(m_wakeEvent.Get());
    }
    WaitWithMessages(); // also a watcher that ended by itself: it may be at its end
    if (m_socket)
    {
        Flush(); // empty after every delivered batch; bounded by the send timeout
        shutdown(m_socket.Get(), SD_SEND);
        m_socket.Reset();
    }
    m_fill = 0;
    m_broken.store(false, std::memory_order_release);
}

/*
 * Makes a connection through a transport, announces this process with a single hello, then pumps
 * messages until the link ends. Connect starts the thread before it registers for notices, because
 * they are addressed to that thread's id. Two atomics are shared with Run: m_linkDown ends its
 * loop, and m_phase decides who reports a loss. LinkEnded calls the listener only when it replaces
 * kUp, so a link lost during Connect shows up as a return value of 0.
 */
#include "CClientSocket.h"
#include <winsock2.h>
#include <windows.h>
#include <shlwapi.h>
#include <cstring>

CClientSocket::CClientSocket()
    : m_transport(nullptr), m_listener(nullptr), m_linkDown(1), m_phase(kEnded)
{
}

CClientSocket::~CClientSocket() {}

uint32_t CClientSocket::HostOrderAddress(const char* address)
{
    // inet_addr gives INADDR_NONE (0xFFFFFFFF) for what it can't read, and
    // ntohl leaves that value as it is.
    return ntohl(inet_addr(address));
}

void CClientSocket::BuildHello(ClientHello* hello, const char* module, const char* exePath)
{
    memset(hello, 0, sizeof *hello);
    hello->size = kClientHelloSize;
    hello->reserved2 = 0;
    strncpy(hello->module, module, 11);

    const char* name = exePath ? PathFindFileNameA(exePath) : nullptr;
    // The last dot counts: "a.b.exe" gives "a.b", while a name without a dot becomes UNKNOWN.
    const char* dot = name ? strrchr(name, '.') : nullptr;
    if (!dot)
    {
        strcpy(hello->process, "UNKNOWN");
        return;
    }
    size_t n = size_t(dot - name);
    if (n > 31)
        n = 31;
    // memcpy adds no terminator; the zero fill above supplies it.
    memcpy(hello->process, name, n);
}

int CClientSocket::Connect(const char* address, int port, const char* module)
{
    if (!address || !module || !m_transport)
        return 0;
    // Both are set before Start, since Run leaves at once while m_linkDown is 1.
    m_phase.store(kConnecting, std::memory_order_release);
    m_linkDown.store(0, std::memory_order_release);
    if (!Start())
    {
        m_linkDown.store(1, std::memory_order_release);
        return 0;
    }
    m_transport->RegisterNotify(kLinkNotifyMessage, 1, ThreadId());

    ServerAddress server;
    server.one = 1;
    server.port = uint32_t(port);
    server.address = HostOrderAddress(address);
    server.alsoOne = 1;
    if (!m_transport->Connect(&server))
    {
        Stop();
        return 0;
    }

    char exe[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
    // A failed query (n = 0) leaves an empty path, hence UNKNOWN; a truncated one is cut at the
    // last byte.
    exe[n < MAX_PATH ? n : MAX_PATH - 1] = 0;
    ClientHello hello;
    BuildHello(&hello, module, exe);

    if (m_linkDown.load(std::memory_order_acquire))
    {
        Stop(); // the link ended while it was being made
        return 0;
    }
    // The hello goes out at once: a transport that holds bytes back is
    // flushed, and a flush that fails fails the connect.
    if (m_transport->Send(&hello, kClientHelloSize, 0) != int32_t(kClientHelloSize) ||
        !m_transport->Flush())
    {
        Stop();
        return 0;
    }
    int connecting = kConnecting;
    // Fails if LinkEnded has already stored kEnded; once it succeeds, a later loss goes to the
    // listener.
    if (!m_phase.compare_exchange_strong(connecting, kUp))
    {
        Stop(); // the link ended just as the hello went out
        return 0;
    }
    return 1;
}

void CClientSocket::Stop()
{
    // Leaving kUp first keeps a notice handled during the wait from reaching the listener.
    m_phase.store(kEnded, std::memory_order_release);
    m_linkDown.store(1, std::memory_order_release);
    WaitWithMessages();
}

void CClientSocket::LinkEnded()
{
    m_linkDown.store(1, std::memory_order_release);
    if (m_phase.exchange(kEnded) == kUp && m_listener)
        m_listener->LinkLost();
}

void CClientSocket::Run()
{
    while (m_linkDown.load(std::memory_order_acquire) == 0)
    {
        MSG msg;
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            // Polling lets the loop see m_linkDown change even when no message arrives.
            Sleep(1);
            continue;
        }
        if (msg.message == WM_QUIT)
        {
            LinkEnded();
            return;
        }
        if (msg.message == kLinkNotifyMessage)
        {
            const LinkNotice* notice = reinterpret_cast<const LinkNotice*>(msg.wParam);
            if (msg.lParam == 0 && notice && notice->kind == kLinkNoticeEnded)
            {
                LinkEnded();
                return;
            }
            continue; // any other link message is dropped
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

/*
 * Keeps up to 64 port-bound sockets in a list that one thread fills and another empties. Run tops
 * the list up, then sleeps on an event; Take pops a socket and sets that event when few remain.
 * End stops the thread before closing the leftovers.
 */
#include "CSocketPool.h"
#include "CLocks.h"

CSocketPool::CSocketPool(HANDLE port, std::atomic<uint32_t>& nextId)
    : m_port(port), m_nextId(nextId), m_wake(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_stop(false)
{
}

CSocketPool::~CSocketPool()
{
    End();
}

uint32_t CSocketPool::NextKey(std::atomic<uint32_t>& nextId)
{
    uint32_t key = 0;
    // fetch_add returns the old value, so after 0xFFFFFFFF the wrapped 0 is skipped.
    while (key == 0) // 0 is the listener's completion key
        key = nextId.fetch_add(1, std::memory_order_relaxed);
    return key;
}

bool CSocketPool::Begin()
{
    try
    {
        m_ready.reserve(kReady);
    }
    catch (...)
    {
        return false;
    }
    return m_wake && Start() == 1;
}

CSocket CSocketPool::Take(uint32_t* key)
{
    *key = 0;
    SOCKET s = INVALID_SOCKET;
    bool low = false;
    {
        CLocks hold(m_lock);
        if (!m_ready.empty())
        {
            s = m_ready.back().first;
            *key = m_ready.back().second;
            m_ready.pop_back();
        }
        // Taking from 32 leaves 31, below half of 64, so the thread is woken.
        low = m_ready.size() < kReady / 2;
    }
    if (low && m_wake)
        SetEvent(m_wake.Get());
    return CSocket(s);
}

void CSocketPool::End()
{
    m_stop.store(true, std::memory_order_release);
    if (m_wake)
        SetEvent(m_wake.Get());
    // Waits without holding m_lock, which Run may still need to finish its pass.
    WaitWithMessages();
    CLocks hold(m_lock);
    for (const auto& ready : m_ready)
        closesocket(ready.first);
    m_ready.clear();
}

void CSocketPool::Run()
{
    while (!m_stop.load(std::memory_order_acquire))
    {
        for (;;)
        {
            {
                CLocks hold(m_lock);
                if (m_ready.size() >= kReady)
                    break;
            }
            CSocket s(WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                 WSA_FLAG_OVERLAPPED));
            const uint32_t key = NextKey(m_nextId);
            if (!s || !CreateIoCompletionPort(reinterpret_cast<HANDLE>(s.Get()), m_port, key, 0))
                break; // the server's thread makes its own meanwhile
            // Only this thread adds, so the size checked above can't have grown since.
            CLocks hold(m_lock);
            m_ready.emplace_back(s.Get(), key); // reserved: cannot throw
            (void)s.Release();
            if (m_stop.load(std::memory_order_acquire))
                break;
        }
        // A wake set during filling stays signalled; the timeout also retries failed creations.
        WaitForSingleObject(m_wake.Get(), 1000);
    }
}

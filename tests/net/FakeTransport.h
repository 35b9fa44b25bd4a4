// A stand-in ILinkTransport for the tests: it keeps every byte it is given,
// answers Connect and the hello as a test tells it, and posts link notices to
// the registered thread on request. Thread-safe: the worker sends while the
// test reads.
#pragma once
#include "ILinkTransport.h"
#include <windows.h>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

// Posts to a thread whose queue may not exist yet: it comes into being at the
// thread's first look at it.
inline bool PostToThread(DWORD thread, UINT message, WPARAM w, LPARAM l)
{
    for (int i = 0; i < 1000; ++i)
    {
        if (PostThreadMessageW(thread, message, w, l))
            return true;
        Sleep(1);
    }
    return false;
}

class FakeTransport : public ILinkTransport
{
public:
    int RegisterNotify(uint32_t message, int32_t mode, uint32_t threadId) override
    {
        notifyMessage = message;
        notifyMode = mode;
        notifyThread = threadId;
        ++registrations;
        return 1;
    }
    int32_t Connect(const ServerAddress* address) override
    {
        lastAddress = *address;
        ++connects;
        return connectResult;
    }
    int32_t Send(const void* buffer, uint32_t length, int32_t flags) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (flags != 0)
            ++nonZeroFlags;
        const bool hello = m_sends++ == 0;
        m_bytes.append(static_cast<const char*>(buffer), length);
        if (hello && helloResult >= 0)
            return helloResult;
        return int32_t(length);
    }
    int Flush() override
    {
        ++flushes;
        return 1;
    }
    void Disconnect() override { ++disconnects; }

    // Posts message 0x500 to the client thread with a notice of this kind.
    bool Post(uint32_t kind, LPARAM lParam, bool nullNotice = false)
    {
        m_notices.push_back(LinkNotice{sizeof(LinkNotice), kind, 0});
        const WPARAM w = nullNotice ? 0 : reinterpret_cast<WPARAM>(&m_notices.back());
        return PostToThread(notifyThread, notifyMessage, w, lParam);
    }

    std::string Bytes()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_bytes;
    }
    size_t SendCount()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_sends;
    }

    int32_t connectResult = 1;
    int32_t helloResult = -1; // >= 0: what the first Send reports
    std::atomic<uint32_t> notifyMessage{0}, notifyThread{0};
    std::atomic<int32_t> notifyMode{0};
    std::atomic<int> registrations{0}, connects{0}, flushes{0}, disconnects{0}, nonZeroFlags{0};
    ServerAddress lastAddress = {};

private:
    std::mutex m_lock;
    std::string m_bytes;
    size_t m_sends = 0;
    std::deque<LinkNotice> m_notices; // elements stay put as it grows
};

// True once the thread with this id has ended (or never existed).
inline bool ThreadEnded(DWORD id, DWORD waitMs = 5000)
{
    HANDLE h = OpenThread(SYNCHRONIZE, FALSE, id);
    if (!h)
        return true;
    const bool ended = WaitForSingleObject(h, waitMs) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
}

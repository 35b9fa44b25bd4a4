// CTcpTransport: the link to TavroHost.exe over one TCP connection. It owns
// the socket, a send buffer (a record heap block), the notice it posts and a
// watcher thread that reports the end of the link. Connect, RegisterNotify and
// Disconnect run on the thread that opens and closes the logger; Send and
// Flush on one thread at a time (the hello on the opening thread, then the
// worker). No lock: the broken flag and the registration are atomic, the
// watcher reads nothing else.
#pragma once
#include "CSocket.h"
#include "CWinsock.h"
#include "ILinkTransport.h"
#include "CHandle.h"
#include "CThread.h"
#include <atomic>

class CTcpTransport : public ILinkTransport, public CThread
{
public:
    static const DWORD kDefaultConnectTimeoutMs = 3000;
    static const DWORD kDefaultSendTimeoutMs = 5000;
    static const uint32_t kDefaultBufferBytes = 256 * 1024;

    CTcpTransport();
    ~CTcpTransport() override;

    // How long Connect keeps retrying a refused connection (the server
    // program may still be starting).
    void SetConnectTimeout(DWORD ms) { m_connectTimeoutMs = ms; }
    // How long pushing out one buffer's worth of bytes may take before the
    // link counts as broken (a stalled server).
    void SetSendTimeout(DWORD ms) { m_sendTimeoutMs = ms; }
    // Bytes held back before Send pushes them out itself; used at the next Connect.
    void SetBufferSize(uint32_t bytes) { m_bufferWanted = bytes; }

    int RegisterNotify(uint32_t message, int32_t mode, uint32_t threadId) override;
    int32_t Connect(const ServerAddress* address) override;
    int32_t Send(const void* buffer, uint32_t length, int32_t flags) override;
    int Flush() override;
    void Disconnect() override;

    bool IsConnected() const { return m_socket.IsValid(); }
    bool IsBroken() const { return m_broken.load(std::memory_order_acquire); }

    // The watcher thread: waits for the end of the link and posts the notice.
    void Run() override;

private:
    // A connected, non-blocking socket to address:port, or an invalid one.
    CSocket ConnectWithRetry(uint32_t address, uint16_t port);
    // Sends every byte or breaks the link; returns the bytes sent.
    uint32_t SendAll(const char* bytes, uint32_t length);
    // Marks the link broken and has the watcher post the notice.
    void Break(int error);
    void PostNotice();
    // Stops the watcher and closes the socket, keeping the registration.
    void Close();

    CWinsock m_winsock;
    CSocket m_socket;
    CNullHandle m_socketEvent; // signalled by Winsock on FD_CLOSE
    CNullHandle m_wakeEvent;   // the watcher's: stop, or post the notice
    std::atomic<bool> m_stopWatcher;
    std::atomic<bool> m_broken;
    std::atomic<bool> m_noticePosted;
    std::atomic<uint32_t> m_notifyMessage;
    std::atomic<uint32_t> m_notifyThread;
    LinkNotice m_notice;
    char* m_buffer;
    uint32_t m_capacity;
    uint32_t m_fill;
    uint32_t m_bufferWanted;
    DWORD m_connectTimeoutMs;
    DWORD m_sendTimeoutMs;
};

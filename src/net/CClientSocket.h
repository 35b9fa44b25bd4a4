// CClientSocket: the logger's side of the log-server link. It owns the client
// thread that pumps the transport's notices, and the link-down flag; it does
// not own the transport. Open and Close call Connect and Stop on one host
// thread, the worker calls SendRecord and Flush, the client thread runs Run;
// the flags are atomic words, no lock is taken.
#pragma once
#include "ILinkTransport.h"
#include "CThread.h"
#include "LogRecord.h"
#include <atomic>

class CClientSocket : public CThread
{
public:
    CClientSocket();
    ~CClientSocket() override;

    // The transport the next Connect uses; not owned, may be null.
    void SetTransport(ILinkTransport* transport) { m_transport = transport; }
    ILinkTransport* Transport() const { return m_transport; }

    // Starts the client thread, connects the transport and sends the hello.
    // 1 when the hello went out whole; otherwise 0 with the client stopped.
    int Connect(const char* address, int port, const char* module);
    // Sets the link-down flag and waits for the client thread to end,
    // dispatching this thread's messages meanwhile. Does not call the transport.
    void Stop();

    // Worker thread: true while records go to the server.
    bool CanSend() const
    {
        return m_linkDown.load(std::memory_order_acquire) == 0 &&
               m_helloSent.load(std::memory_order_acquire);
    }
    // Worker thread: hands the record's wire unit to the transport.
    void SendRecord(const LogRecord* record) { m_transport->Send(record, record->WireLength(), 0); }
    // Worker thread, after a batch: pushes out what the transport holds back.
    void Flush() { m_transport->Flush(); }

    LONG LinkDown() const { return m_linkDown.load(std::memory_order_acquire); }

    // The client thread: pumps its queue until the link ends or it is stopped.
    void Run() override;

    // Fills the 184-byte hello for module and the host executable at
    // exePath: the file name cut at its last '.', at most 31 characters, or
    // "UNKNOWN" when the name has no '.'.
    static void BuildHello(ClientHello* hello, const char* module, const char* exePath);
    // The dotted IPv4 address in host byte order; 0xFFFFFFFF when it is none.
    static uint32_t HostOrderAddress(const char* address);

private:
    ILinkTransport* m_transport;
    std::atomic<LONG> m_linkDown;
    // Set once the hello has gone out: no record may go before it.
    std::atomic<bool> m_helloSent;
};

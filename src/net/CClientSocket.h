// CClientSocket: the logger's side of the log-server link. It owns the client
// thread that pumps the transport's notices, and the link-down flag; it does
// not own the transport. Open and Close call Connect and Stop on one host
// thread, the worker calls SendRecord and Flush, the client thread runs Run;
// the flags are atomic words, no lock is taken.
#pragma once
#include "ILinkListener.h"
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
    // Told (on the client thread) when a link that was up ends by itself;
    // not owned, may be null. Set before Connect.
    void SetListener(ILinkListener* listener) { m_listener = listener; }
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
               m_phase.load(std::memory_order_acquire) == kUp;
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
    enum Phase
    {
        kConnecting, // no hello sent yet: no record may go
        kUp,         // the hello went out
        kEnded,      // ended by the client thread (the link's end) or by Stop
    };
    // The link's end as the client thread meets it: the listener hears of a
    // link that was up and was not stopped.
    void LinkEnded();

    ILinkTransport* m_transport;
    ILinkListener* m_listener;
    std::atomic<LONG> m_linkDown;
    // Moves only forward from kConnecting, by exchange, so that the listener
    // hears of a link's end at most once and never of one Connect gave up.
    std::atomic<int> m_phase;
};

// CLinkSink: the link to the log server as a sink: owns the link's client and
// sends it each record's own bytes (nothing rendered), pushing out what it
// buffers after each batch and at each write-out. Open and Close (on the
// controlling thread, while the worker is stopped) connect and stop the
// client; the worker thread delivers; the client's own thread sees the link
// end and tells the listener.
#pragma once
#include "ILogSink.h"
#include "CClientSocket.h"
#include <atomic>

class CLinkSink final : public ILogSink
{
public:
    // Off until SetOn.
    CLinkSink() : m_on(false) {}

    // Whether this run links to the server (decided at Open).
    void SetOn(bool on) { m_on.store(on, std::memory_order_release); }
    bool IsOn() const { return m_on.load(std::memory_order_acquire); }
    // The client, for Open to connect (and the logger to set its listener).
    CClientSocket& Client() { return m_client; }

    // The record's own bytes go out, never its text.
    bool WantsText() const override { return false; }
    // Sends the record while the link is up; a link that ended drops it.
    void Deliver(const LogRecord& record, CRecordText&) override
    {
        if (m_client.CanSend())
            m_client.SendRecord(&record);
    }
    void BatchDelivered() override
    {
        if (m_client.CanSend())
            m_client.Flush();
    }
    // The write-out pushes the buffer out (BatchDelivered follows it).
    void WriteOut() override {}
    // Stops the client thread if it runs and ends the transport's link; with
    // the worker stopped nobody uses the transport afterwards.
    void Stop();

private:
    CClientSocket m_client;
    std::atomic<bool> m_on;
};

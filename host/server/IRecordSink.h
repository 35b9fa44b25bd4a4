// IRecordSink: where the log server hands what its clients send: each
// client's start (its hello taken), each of its records once checked, and its
// end. The server's one thread makes every call, so a sink needs no lock for
// what only these calls touch; a sink must not block for long (every client
// waits meanwhile). Sinks are attached with CHostServer::AddSink before Serve.
#pragma once
#include "HostClientInfo.h"
#include "LogRecord.h"

class IRecordSink
{
public:
    virtual ~IRecordSink() {}

    // A client's hello has been taken. *state (null on entry) is this sink's
    // own per-client state, handed back with every later call for the client.
    // False ends the client's link at once (nowhere to put its records):
    // ClientEnded still follows, for this sink too.
    virtual bool ClientStarted(const HostClientInfo& client, void** state) = 0;
    // One record of the client, checked (header, magic, kind, length at most
    // Max Payload); record and its payload are valid only during the call.
    virtual void Record(void* state, const HostClientInfo& client, const LogRecord& record) = 0;
    // The client is gone (client.endReason says why); state is handed back
    // for the last time.
    virtual void ClientEnded(void* state, const HostClientInfo& client) = 0;
    // After each turn of the server's loop, at least every 100 ms: time to
    // push out what a sink holds back. nowMs is GetTickCount64.
    virtual void Tick(ULONGLONG nowMs) { (void)nowMs; }
    // True while the sink holds work that must not be left behind (the relay's
    // messages the collector has not taken): the server does not quit for want
    // of clients meanwhile.
    virtual bool Busy() { return false; }
    // The server stops: everything held back goes out now.
    virtual void Stop() {}
};

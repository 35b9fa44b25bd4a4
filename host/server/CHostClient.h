// CHostClient: one connection of the log server: its socket, the read it
// keeps pending on the completion port (first of the hello's bytes into a
// buffer of its own, then of zero bytes, which completes when bytes or the
// peer's close arrive, so a quiet client costs no buffer), the stream of its
// bytes and what the sinks know of it. Server thread only; no lock.
#pragma once
#include "CPendingBudget.h"
#include "CRecordStream.h"
#include "CSocket.h"
#include "HostClientInfo.h"
#include <winsock2.h>

class CHostClient
{
public:
    static const size_t kMaxSinks = 4;

    // id: the client's number; key: the completion key its socket is tied
    // to the server's port with.
    CHostClient(uint32_t id, uint32_t key, CSocket socket, const sockaddr_in& peer,
                uint32_t maxPayload, ULONGLONG nowMs);
    CHostClient(const CHostClient&) = delete;
    CHostClient& operator=(const CHostClient&) = delete;

    // Posts the first read, of the hello's bytes into the client's own small
    // buffer (a connection that closes before its hello then costs no
    // further call); false (with WSAGetLastError) when it can't be.
    [[nodiscard]] bool PostFirstRead();
    // True while the read pending (or just done) is a first read.
    bool FirstRead() const { return m_firstRead; }
    // The hello's bytes that came so far.
    const char* First() const { return m_first; }
    uint32_t FirstHave() const { return m_firstHave; }
    void AddFirst(uint32_t n) { m_firstHave += n; }
    // Reads from here on take what is there and never wait; false (with
    // WSAGetLastError) when the socket can't be switched.
    [[nodiscard]] bool MakeNonBlocking();
    // Posts the zero-byte read; false (with WSAGetLastError) when it can't be.
    [[nodiscard]] bool PostRead();
    // The posted read has completed.
    void ReadDone() { m_readPending = false; }
    bool ReadPending() const { return m_readPending; }
    OVERLAPPED* Overlapped() { return &m_overlapped; }
    uint32_t Key() const { return m_key; }

    // Closes the socket (a pending read completes, aborted); abortive sends
    // a reset instead of the orderly end.
    void CloseSocket(bool abortive);
    bool Closing() const { return m_closing; }
    SOCKET Socket() const { return m_socket.Get(); }

    CRecordStream& Stream() { return m_stream; }
    HostClientInfo& Info() { return m_info; }
    // Set once every sink has been told of the hello.
    bool Started() const { return m_started; }
    void SetStarted() { m_started = true; }
    void** SinkState(size_t sink) { return &m_sinkState[sink]; }

    // What its unfinished record holds of Max Pending.
    PendingCharge& Charge() { return m_charge; }
    // Paused: its socket is not read until memory for its record comes free.
    bool Paused() const { return m_paused; }
    void SetPaused(bool paused) { m_paused = paused; }
    // GetTickCount64 when bytes last came (or its wait for memory ended).
    ULONGLONG LastBytesMs() const { return m_lastBytesMs; }
    void SetLastBytes(ULONGLONG nowMs) { m_lastBytesMs = nowMs; }

private:
    OVERLAPPED m_overlapped;
    CSocket m_socket;
    CRecordStream m_stream;
    HostClientInfo m_info;
    void* m_sinkState[kMaxSinks];
    bool m_readPending;
    bool m_closing;
    bool m_started;
    bool m_paused;
    bool m_firstRead;
    uint32_t m_key;
    uint32_t m_firstHave;
    char m_first[kClientHelloSize];
    PendingCharge m_charge;
    ULONGLONG m_lastBytesMs;
};

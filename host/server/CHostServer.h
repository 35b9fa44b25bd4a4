// CHostServer: the listening side of TavroHost.exe. One thread serves every
// client over an I/O completion port: the listener keeps accepts pending (on
// sockets the pool's thread makes ahead), each client a read, and whatever
// completes is read and handed to the record sinks in turn. Records not yet
// whole hold at most Max Pending (CPendingBudget): a client whose record
// needs more is not read until memory comes free, and one whose record's
// bytes stop coming is ended. It owns the port, the listener, the receive
// scratch and the clients; the sinks and the log are the caller's. Only the thread that runs Listen and Serve touches
// any of it but the pool (which guards its own) and the atomic key counter.
#pragma once
#include "CHostClient.h"
#include "CHostListener.h"
#include "CPendingBudget.h"
#include "HostServerSettings.h"
#include "CHostLog.h"
#include "CReceiveScratch.h"
#include "CSocketPool.h"
#include "CWinsock.h"
#include "IRecordSink.h"
#include "CHandle.h"
#include <atomic>
#include <deque>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

class CHostServer
{
public:
    enum Result
    {
        kDone = 0,      // quit after the idle time without a client
        kFailed = 1,    // bad settings, or the network can't be used
        kPortTaken = 2, // another server has the address and port
    };
    // A client that sends no hello within this time is dropped.
    static const ULONGLONG kHelloWaitMs = 10000;
    // A client whose unfinished record gets no byte for this long (while it
    // is read) is dropped.
    static const ULONGLONG kStallMs = 10000;

    // settings is copied; log must outlive the server.
    CHostServer(const HostServerSettings& settings, CHostLog& log);
    ~CHostServer();
    CHostServer(const CHostServer&) = delete;
    CHostServer& operator=(const CHostServer&) = delete;

    // Attaches a sink (not owned; it must outlive Serve) before Serve; false
    // beyond CHostClient::kMaxSinks.
    [[nodiscard]] bool AddSink(IRecordSink* sink);
    // Binds the configured address and port, for this process alone.
    Result Listen();
    // Serves clients until there has been none for the idle time, then ends
    // every link and tells the sinks to stop.
    Result Serve();

private:
    void OnCompletion(const OVERLAPPED_ENTRY& entry);
    void OnAccept(OVERLAPPED* overlapped, bool ok);
    // n more bytes of the hello came into the client's own buffer: once it
    // is whole (or its size is wrong) it goes to the stream, and the client
    // is read as every other.
    void OnFirstBytes(CHostClient* client, uint32_t n);
    // Reads what the client sent, at most a turn's worth, and posts the next read.
    void Receive(CHostClient* client);
    // Hands on the complete units; false when the client was ended.
    bool HandUnits(CHostClient* client);
    // n bytes came at the stream's receive room: hands on the complete units
    // and keeps the start of the next; false when the client was ended.
    bool Digest(CHostClient* client, uint32_t n);
    bool StartClient(CHostClient* client);
    // Ends the client's link; it is forgotten once no read of it is pending.
    void End(CHostClient* client, const char* reason);
    void EndForProblem(CHostClient* client);
    void Tick(ULONGLONG nowMs);
    // Grants the memory the client's next receive may need; false when it
    // does not fit (force: granted all the same).
    bool Admit(CHostClient* client, bool force);
    // Holds against Max Pending what the client's stream holds now (its
    // whole record, once that was granted).
    void Account(CHostClient* client);
    // The client waits, unread, for memory.
    void Pause(CHostClient* client);
    // Reads again the waiting clients whose memory can be had now, oldest
    // first; when only waiting clients hold memory, the oldest in any case.
    void ResumePaused(ULONGLONG nowMs);
    // Ends the clients whose unfinished records got no byte for kStallMs.
    void EndStalled(ULONGLONG nowMs);
    // A sink holds work the server must not quit on.
    bool SinksBusy();
    // Ends every link and waits (a while) for the aborted operations.
    void StopAll();

    const HostServerSettings m_settings;
    CHostLog& m_log;
    CWinsock m_winsock;
    CNullHandle m_port;
    std::atomic<uint32_t> m_nextKey; // the next completion key of a client; 0 is never one
    CSocketPool m_pool;              // sockets for the accepts, made ahead
    CHostListener m_listener;
    CReceiveScratch m_scratch;
    std::vector<IRecordSink*> m_sinks;
    std::unordered_map<uint32_t, std::unique_ptr<CHostClient>> m_clients; // by completion key
    std::deque<std::pair<ULONGLONG, uint32_t>> m_helloWait; // (deadline, key), oldest first
    CPendingBudget m_budget;
    std::deque<uint32_t> m_paused; // keys of the clients waiting for memory, oldest first
    uint64_t m_seenReleases;       // m_budget.Releases() at the last look at them
    bool m_saidPaused;             // the log says clients wait for memory
    uint64_t m_pausedTimes;        // how often a client had to wait
    ULONGLONG m_lastStallCheck;
    uint32_t m_nextId; // the next client id, in the order the connections are taken
    size_t m_live; // clients not ending
    ULONGLONG m_idleSince;
    ULONGLONG m_lastTick;
    uint64_t m_served;
    uint64_t m_refused;
    uint64_t m_records;
};

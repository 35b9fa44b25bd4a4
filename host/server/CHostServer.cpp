#include "CHostServer.h"
#include <cstdio>
#include <cstring>

namespace
{
const DWORD kTickMs = 50;             // sinks and files are looked after this often
const DWORD kWaitMs = 100;            // longest wait for a completion
const uint32_t kTurnBytes = 1u << 20; // a client's share of one turn before the others'
const ULONG kEntries = 64;
const DWORD kStopWaitMs = 2000; // for the operations that closing aborts
const ULONGLONG kStallCheckMs = 1000; // unfinished records are looked at this often
const double kMiB = 1024.0 * 1024.0;
} // namespace

CHostServer::CHostServer(const HostServerSettings& settings, CHostLog& log)
    : m_settings(settings), m_log(log),
      m_port(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1)), m_nextKey(1),
      m_pool(m_port.Get(), m_nextKey), m_budget(settings.maxPendingBytes), m_seenReleases(0),
      m_saidPaused(false), m_pausedTimes(0), m_lastStallCheck(0), m_nextId(1), m_live(0),
      m_idleSince(0),
      m_lastTick(0), m_served(0), m_refused(0), m_records(0)
{
}

CHostServer::~CHostServer()
{
    StopAll();
    // A read still pending after the wait may yet be written by the system:
    // its client is left to the process's end rather than freed under it.
    for (auto& entry : m_clients)
        if (entry.second->ReadPending())
            (void)entry.second.release();
}

bool CHostServer::AddSink(IRecordSink* sink)
{
    if (!sink || m_sinks.size() >= CHostClient::kMaxSinks)
        return false;
    m_sinks.push_back(sink);
    return true;
}

CHostServer::Result CHostServer::Listen()
{
    if (!m_winsock.IsStarted() || !m_port)
        return kFailed;
    switch (m_listener.Listen(m_settings.address, uint16_t(m_settings.port),
                              m_port.Get()))
    {
        case CHostListener::kListening:
            return kDone;
        case CHostListener::kPortTaken:
            return kPortTaken;
        default:
            return kFailed;
    }
}

void CHostServer::OnAccept(OVERLAPPED* overlapped, bool ok)
{
    sockaddr_in peer;
    uint32_t key = 0;
    CSocket s = m_listener.Take(overlapped, ok, &peer, &key);
    if (m_listener.IsOpen())
        (void)m_listener.Arm(); // the next connection has a pending accept again
    if (!s)
        return;
    const unsigned char* a = reinterpret_cast<const unsigned char*>(&peer.sin_addr);
    if (m_live >= m_settings.maxClients)
    {
        // Refused before anything of it is read: the reset ends the link at
        // the logger's side, which then writes to its other sinks only.
        linger reset = {1, 0};
        setsockopt(s.Get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset),
                   sizeof reset);
        s.Reset();
        ++m_refused;
        m_log.Write(
            2, "refused a connection from %u.%u.%u.%u:%u: %u clients are connected (Max Clients)",
            a[0], a[1], a[2], a[3], unsigned(ntohs(peer.sin_port)), unsigned(m_live));
        return;
    }
    // A socket of the pool is tied to the port already, under its key.
    const bool tied = key != 0;
    if (!tied)
        key = CSocketPool::NextKey(m_nextKey);
    if (!tied && !CreateIoCompletionPort(reinterpret_cast<HANDLE>(s.Get()), m_port.Get(), key, 0))
    {
        m_log.Write(2, "dropped a connection from %u.%u.%u.%u:%u: it can't be served (error %d)",
                    a[0], a[1], a[2], a[3], unsigned(ntohs(peer.sin_port)), WSAGetLastError());
        return;
    }
    const ULONGLONG now = GetTickCount64();
    if (m_nextId == 0)
        m_nextId = 1;
    const uint32_t id = m_nextId++; // in the order the connections are taken
    CHostClient* client = nullptr;
    try
    {
        std::unique_ptr<CHostClient> made(
            new CHostClient(id, key, std::move(s), peer, m_settings.maxPayload, now));
        client = made.get();
        m_clients.emplace(key, std::move(made));
        m_helloWait.emplace_back(now + kHelloWaitMs, key);
    }
    catch (...)
    {
        if (client)
            m_clients.erase(key); // no memory: the connection closes with it
        return;
    }
    ++m_live;
    if (!client->PostFirstRead())
        End(client, "the server could not wait for its bytes");
}

void CHostServer::OnFirstBytes(CHostClient* client, uint32_t n)
{
    client->AddFirst(n);
    const uint32_t have = client->FirstHave();
    uint32_t size = kClientHelloSize;
    if (have >= sizeof size)
        memcpy(&size, client->First(), sizeof size);
    if (have < kClientHelloSize && size == kClientHelloSize)
    {
        if (!client->PostFirstRead())
            End(client, "the server could not wait for its bytes");
        return;
    }
    // The hello is whole, or its size is wrong (which the stream tells).
    if (!client->MakeNonBlocking())
    {
        char reason[64];
        snprintf(reason, sizeof reason, "it can't be served (error %d)", WSAGetLastError());
        End(client, reason);
        return;
    }
    CRecordStream& stream = client->Stream();
    uint32_t room = 0;
    char* at = stream.ReceiveRoom(m_scratch, &room); // the scratch: nothing is kept yet
    memcpy(at, client->First(), have);
    if (Digest(client, have))
        Receive(client); // what came behind the hello, then the zero-byte read
}

void CHostServer::EndForProblem(CHostClient* client)
{
    const CRecordStream& stream = client->Stream();
    const uint32_t v = stream.ProblemValue();
    char reason[160];
    switch (stream.Why())
    {
        case CRecordStream::kHelloSize:
            snprintf(reason, sizeof reason, "broke the protocol: a hello of %u bytes, not 184", v);
            break;
        case CRecordStream::kHeaderSize:
            snprintf(reason, sizeof reason,
                     "broke the protocol: a record header size of %u, not 64", v);
            break;
        case CRecordStream::kMagic:
            snprintf(reason, sizeof reason, "broke the protocol: a record magic of 0x%08X", v);
            break;
        case CRecordStream::kKind:
            snprintf(reason, sizeof reason, "broke the protocol: a record kind of %u", v);
            break;
        case CRecordStream::kLength:
            snprintf(reason, sizeof reason,
                     "broke the protocol: a record payload of %u bytes, above Max Payload %u", v,
                     m_settings.maxPayload);
            break;
        default:
            snprintf(reason, sizeof reason, "no memory for a unit of %u bytes", v);
            break;
    }
    End(client, reason);
}

bool CHostServer::StartClient(CHostClient* client)
{
    HostClientInfo& info = client->Info();
    const ClientHello& hello = client->Stream().Hello();
    memcpy(info.process, hello.process, sizeof info.process - 1);
    memcpy(info.module, hello.module, sizeof info.module - 1);
    client->SetStarted();
    ++m_served;
    m_log.Write(3, "client %u connected from %s: process %s, module %s", info.id, info.peer,
                info.process, info.module);
    bool taken = true;
    for (size_t i = 0; i < m_sinks.size(); ++i)
        taken = m_sinks[i]->ClientStarted(info, client->SinkState(i)) && taken;
    if (!taken)
        End(client, "its records can't be written");
    return taken;
}

bool CHostServer::HandUnits(CHostClient* client)
{
    CRecordStream& stream = client->Stream();
    HostClientInfo& info = client->Info();
    for (;;)
    {
        const LogRecord* record = nullptr;
        switch (stream.Next(m_scratch, &record))
        {
            case CRecordStream::kNeedMore:
                return true;
            case CRecordStream::kMalformed:
                EndForProblem(client);
                return false;
            case CRecordStream::kHello:
                if (!StartClient(client))
                    return false;
                break;
            case CRecordStream::kRecord:
                ++info.records;
                info.bytes += record->WireLength();
                ++m_records;
                for (size_t i = 0; i < m_sinks.size(); ++i)
                    m_sinks[i]->Record(*client->SinkState(i), info, *record);
                break;
        }
    }
}

bool CHostServer::Digest(CHostClient* client, uint32_t n)
{
    CRecordStream& stream = client->Stream();
    stream.Received(n);
    if (!HandUnits(client))
        return false;
    if (!stream.Settle())
    {
        EndForProblem(client);
        return false;
    }
    Account(client);
    return true;
}

void CHostServer::Receive(CHostClient* client)
{
    CRecordStream& stream = client->Stream();
    uint32_t taken = 0;
    while (taken < kTurnBytes)
    {
        if (!Admit(client, false))
        {
            Pause(client);
            return;
        }
        uint32_t room = 0;
        char* at = stream.ReceiveRoom(m_scratch, &room);
        if (!at)
        {
            EndForProblem(client);
            return;
        }
        const int got = recv(client->Socket(), at, int(room), 0);
        if (got == 0)
        {
            End(client, "closed by the client");
            return;
        }
        if (got < 0)
        {
            const int error = WSAGetLastError();
            if (error == WSAEWOULDBLOCK)
                break;
            char reason[64];
            snprintf(reason, sizeof reason, "the connection broke (error %d)", error);
            End(client, reason);
            return;
        }
        taken += uint32_t(got);
        client->SetLastBytes(GetTickCount64());
        if (!Digest(client, uint32_t(got)))
            return;
    }
    Account(client);
    // After a full turn the read completes at once: the other clients' turns
    // come first.
    if (!client->PostRead())
    {
        char reason[80];
        snprintf(reason, sizeof reason, "the server could not wait for its bytes (error %d)",
                 WSAGetLastError());
        End(client, reason);
    }
}

void CHostServer::End(CHostClient* client, const char* reason)
{
    if (client->Closing())
        return;
    client->CloseSocket(false);
    m_budget.Release(&client->Charge());
    client->SetPaused(false); // its place in the queue is dropped when met
    const ULONGLONG now = GetTickCount64();
    if (--m_live == 0)
        m_idleSince = now;
    HostClientInfo& info = client->Info();
    if (client->Started())
    {
        info.endReason = reason; // the caller's text: valid during these calls only
        for (size_t i = 0; i < m_sinks.size(); ++i)
            m_sinks[i]->ClientEnded(*client->SinkState(i), info);
        info.endReason = "";
        m_log.Write(
            3, "client %u gone (process %s, module %s) after %.1f s: %llu records, %llu bytes; %s",
            info.id, info.process, info.module, double(now - info.connectedMs) / 1000.0,
            static_cast<unsigned long long>(info.records),
            static_cast<unsigned long long>(info.bytes), reason);
    }
    else
        m_log.Write(2, "connection %u from %s ended before its hello: %s", info.id, info.peer,
                    reason);
    if (!client->ReadPending())
        m_clients.erase(client->Key()); // else once the aborted read completes
}

void CHostServer::OnCompletion(const OVERLAPPED_ENTRY& entry)
{
    if (entry.lpCompletionKey == 0)
    {
        OnAccept(entry.lpOverlapped, entry.Internal == 0);
        return;
    }
    const auto it = m_clients.find(uint32_t(entry.lpCompletionKey));
    if (it == m_clients.end() || entry.lpOverlapped != it->second->Overlapped())
        return;
    CHostClient* client = it->second.get();
    client->ReadDone();
    if (client->Closing())
    {
        m_clients.erase(it);
        return;
    }
    if (client->FirstRead())
    {
        if (entry.Internal != 0)
        {
            char reason[64];
            snprintf(reason, sizeof reason, "the connection broke (status 0x%08lX)",
                     static_cast<unsigned long>(entry.Internal));
            End(client, reason);
        }
        else if (entry.dwNumberOfBytesTransferred == 0)
            End(client, "closed by the client");
        else
            OnFirstBytes(client, entry.dwNumberOfBytesTransferred);
        return;
    }
    // Bytes, the peer's close or a failure: the reads tell which.
    Receive(client);
}

bool CHostServer::SinksBusy()
{
    for (IRecordSink* sink : m_sinks)
        if (sink->Busy())
            return true;
    return false;
}

void CHostServer::Tick(ULONGLONG nowMs)
{
    m_lastTick = nowMs;
    while (!m_helloWait.empty() && m_helloWait.front().first <= nowMs)
    {
        const auto it = m_clients.find(m_helloWait.front().second);
        m_helloWait.pop_front();
        if (it == m_clients.end() || it->second->Started() || it->second->Closing())
            continue;
        if (it->second->Paused())
            m_helloWait.emplace_back(nowMs + kHelloWaitMs, it->first); // not its fault
        else
            End(it->second.get(), "sent no hello within 10 s");
    }
    if (!m_paused.empty())
        ResumePaused(nowMs);
    if (nowMs - m_lastStallCheck >= kStallCheckMs)
        EndStalled(nowMs);
    for (IRecordSink* sink : m_sinks)
        sink->Tick(nowMs);
    m_log.Tick(nowMs);
}

CHostServer::Result CHostServer::Serve()
{
    if (m_port && m_pool.Begin())
        m_listener.UsePool(&m_pool); // else the server's thread makes the sockets itself
    if (!m_listener.IsOpen() || !m_scratch.IsValid() || !m_listener.Arm())
        return kFailed;
    const ULONGLONG idleMs = ULONGLONG(m_settings.idleExitSeconds) * 1000; // cannot wrap
    m_idleSince = GetTickCount64();
    for (;;)
    {
        ULONGLONG now = GetTickCount64();
        DWORD wait = kWaitMs;
        bool idleDue = false;
        if (m_live == 0 && SinksBusy())
            m_idleSince = now; // the idle time starts once the sinks are done
        if (m_live == 0)
        {
            const ULONGLONG idle = now - m_idleSince;
            idleDue = idle >= idleMs;
            if (idleDue)
                wait = 0; // one last look: a client already waiting is served
            else if (idleMs - idle < wait)
                wait = DWORD(idleMs - idle);
        }
        OVERLAPPED_ENTRY entries[kEntries];
        ULONG n = 0;
        if (!GetQueuedCompletionStatusEx(m_port.Get(), entries, kEntries, &n, wait, FALSE))
        {
            n = 0;
            if (GetLastError() != WAIT_TIMEOUT)
                Sleep(1); // a failed wait: look again
        }
        for (ULONG i = 0; i < n; ++i)
            OnCompletion(entries[i]);
        now = GetTickCount64();
        if (!m_paused.empty() && m_budget.Releases() != m_seenReleases)
            ResumePaused(now);
        if (n == 0 || now - m_lastTick >= kTickMs)
            Tick(now);
        if (idleDue && n == 0 && m_live == 0)
            break;
    }
    StopAll();
    m_log.Write(3, "stopped: no client for %u s; %llu clients served, %llu records, %llu refused",
                m_settings.idleExitSeconds, static_cast<unsigned long long>(m_served),
                static_cast<unsigned long long>(m_records),
                static_cast<unsigned long long>(m_refused));
    return kDone;
}

bool CHostServer::Admit(CHostClient* client, bool force)
{
    const CRecordStream& stream = client->Stream();
    const uint64_t want = stream.NextHolding();
    const bool big = stream.PartialSize() > 0 && m_budget.IsBig(want);
    return m_budget.Grow(&client->Charge(), want, big, force);
}

void CHostServer::Account(CHostClient* client)
{
    const CRecordStream& stream = client->Stream();
    PendingCharge& charge = client->Charge();
    uint64_t hold = stream.OwnCapacity();
    const uint64_t whole = stream.PartialSize() ? uint64_t(stream.PartialSize()) + 4 : 0;
    if (whole && charge.bytes >= whole && whole > hold)
        hold = whole; // granted whole: it stays so until the record is
    m_budget.Set(&charge, hold, whole && hold >= whole && m_budget.IsBig(whole));
}

void CHostServer::Pause(CHostClient* client)
{
    Account(client);
    try
    {
        m_paused.push_back(client->Key());
    }
    catch (...)
    {
        End(client, "no memory to wait for memory");
        return;
    }
    client->SetPaused(true);
    ++m_pausedTimes;
    if (m_saidPaused)
        return;
    m_saidPaused = true;
    m_log.Write(2,
                "records not yet whole hold %.1f MiB of Max Pending %.0f MiB: client %u and any "
                "other whose record needs more is not read until memory comes free",
                double(m_budget.Held()) / kMiB, double(m_budget.Limit()) / kMiB,
                client->Info().id);
}

void CHostServer::ResumePaused(ULONGLONG nowMs)
{
    m_seenReleases = m_budget.Releases();
    uint64_t pausedHeld = 0;
    bool resumed = false;
    std::vector<CHostClient*> go;
    for (auto at = m_paused.begin(); at != m_paused.end();)
    {
        const auto it = m_clients.find(*at);
        if (it == m_clients.end() || it->second->Closing() || !it->second->Paused())
        {
            at = m_paused.erase(at);
            continue;
        }
        CHostClient* client = it->second.get();
        if (Admit(client, false))
        {
            at = m_paused.erase(at);
            go.push_back(client);
            resumed = true;
            continue;
        }
        pausedHeld += client->Charge().bytes;
        ++at;
    }
    if (!resumed && !m_paused.empty() && pausedHeld >= m_budget.Held())
    {
        // Only waiting clients hold memory, so none can come free: the
        // oldest waits no more (Max Pending is passed by its record).
        CHostClient* first = m_clients.find(m_paused.front())->second.get();
        m_paused.pop_front();
        (void)Admit(first, true);
        go.push_back(first);
    }
    for (CHostClient* client : go)
    {
        client->SetPaused(false);
        client->SetLastBytes(nowMs); // the wait was not its own
        if (!client->PostRead())
            End(client, "the server could not wait for its bytes");
    }
    if (m_paused.empty() && m_saidPaused)
    {
        m_saidPaused = false;
        m_log.Write(3, "no client waits for memory any more (%llu waits so far)",
                    static_cast<unsigned long long>(m_pausedTimes));
    }
}

void CHostServer::EndStalled(ULONGLONG nowMs)
{
    m_lastStallCheck = nowMs;
    std::vector<CHostClient*> stalled;
    try
    {
        for (auto& entry : m_clients)
        {
            CHostClient* c = entry.second.get();
            if (!c->Closing() && c->Started() && !c->Paused() && c->Stream().Partial() > 0 &&
                nowMs - c->LastBytesMs() >= kStallMs)
                stalled.push_back(c);
        }
    }
    catch (...)
    {
        // no memory for the list: the next look finds them
    }
    for (CHostClient* c : stalled)
    {
        const CRecordStream& stream = c->Stream();
        char reason[128];
        if (stream.PartialSize())
            snprintf(reason, sizeof reason,
                     "sent %u of the %u bytes of a record, then nothing for 10 s",
                     stream.Partial(), stream.PartialSize());
        else
            snprintf(reason, sizeof reason,
                     "sent %u bytes of a record's header, then nothing for 10 s",
                     stream.Partial());
        End(c, reason);
    }
}

void CHostServer::StopAll()
{
    m_listener.Close();
    m_listener.UsePool(nullptr);
    m_pool.End();
    std::vector<CHostClient*> live;
    for (auto& entry : m_clients)
        if (!entry.second->Closing())
            live.push_back(entry.second.get());
    for (CHostClient* client : live)
        End(client, "the server stopped");
    for (IRecordSink* sink : m_sinks)
        sink->Stop();
    const ULONGLONG start = GetTickCount64();
    while ((!m_clients.empty() || m_listener.Pending() > 0) && m_port &&
           GetTickCount64() - start < kStopWaitMs)
    {
        OVERLAPPED_ENTRY entries[kEntries];
        ULONG n = 0;
        if (!GetQueuedCompletionStatusEx(m_port.Get(), entries, kEntries, &n, 50, FALSE))
            continue;
        for (ULONG i = 0; i < n; ++i)
            OnCompletion(entries[i]);
    }
}

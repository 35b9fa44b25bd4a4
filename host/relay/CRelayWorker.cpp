/*
 * Runs one polling loop that carries messages from a queue through a disk spool to a network
 * session. Each pass moves queued messages into the spool and flushes it, starts a session when
 * there is none and the retry time has come, and then lets the session send and receive. The
 * session's taken number tells the spool what it can forget; when a session breaks, the spool is
 * rewound so that unanswered messages go out again. The m_said flags keep a lasting condition from
 * being logged at every pass.
 */
#include "CRelayWorker.h"
#include "CRelayAddress.h"
#include "CRelpSession.h"
#include "CSyslogTcpSession.h"
#include <cstdio>
#include <cstring>

namespace
{
const DWORD kIdleWaitMs = 20;         // how long the thread waits when nothing moves
const DWORD kConnectTimeoutMs = 5000; // to connect and open a session
const DWORD kStopGraceMs = 2000;      // sending goes on this long after a stop request
const unsigned kLossSeverity = 4;     // warning, as a record of level 2
const unsigned kMaxRefusals = 3;      // error answers to one message before it is given up

std::string Counted(uint64_t n, const char* what)
{
    char text[160];
    snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>(n), what);
    return text;
}
} // namespace

CRelayWorker::CRelayWorker(CRelay& relay, const CRelayConfig& config,
                           std::unique_ptr<CRelaySpool> spool)
    : m_relay(relay), m_config(config), m_spool(std::move(spool)), m_stop(false),
      m_nextAttempt(GetTickCount()), m_wasUp(false), m_saidAway(false), m_saidFull(false),
      m_saidWriteFail(false), m_saidStalled(false), m_stalledSince(GetTickCount()),
      m_refusedNumber(0), m_refusals(0)
{
}

CRelayWorker::~CRelayWorker() {}

void CRelayWorker::Say(unsigned level, const std::string& line)
{
    m_relay.Note(level, line);
}

// Nothing thrown may leave the thread. The closing steps have a try of their own, so they are
// attempted even after Loop ended by an exception.
void CRelayWorker::Run()
{
    try
    {
        for (const std::string& note : m_spool->TakeNotes())
            Say(2, note);
        Loop();
    }
    catch (...)
    {
        Say(2, "stopped by an unexpected failure (out of memory?); what the spool holds is sent "
               "at the next start");
    }
    try
    {
        if (m_session)
        {
            // Finish can still bring in answers, so the taken number is read after it; the Flush
            // that follows then records it. In another order, messages already taken could be sent
            // again at the next start.
            m_session->Finish(1000);
            m_spool->Taken(m_session->Taken());
        }
        (void)m_spool->Flush(); // the last chance: what fails is counted for the next run
        m_relay.Settle(m_spool->Held() > 0);
    }
    catch (...)
    {
    }
}

void CRelayWorker::SpoolQueued()
{
    // The batch is a row of records, each a 4-byte length in native byte order followed by that
    // many bytes: a 5-byte message uses 9. The length is copied out because it may lie at an
    // unaligned address.
    const uint64_t refused = m_relay.Take(&m_batch);
    if (refused)
        m_spool->CountDropped(refused);
    size_t at = 0;
    while (m_batch.size() - at >= sizeof(uint32_t))
    {
        uint32_t length;
        memcpy(&length, m_batch.data() + at, sizeof length);
        at += sizeof length;
        m_spool->Append(m_batch.data() + at, length);
        at += length;
    }
    m_batch.clear();
    if (m_spool->Dropped() > 0 && !m_saidFull)
    {
        m_saidFull = true;
        Say(2, "the spool is full; its oldest messages are being dropped");
    }
    // Both reports may append a message of their own, so they run before the Flush and are covered
    // by it.
    ReportLoss();
    ReportDamage();
    const bool written = m_spool->Flush();
    if (!written && !m_saidWriteFail)
        Say(2, "the spool can't be written (error " + std::to_string(GetLastError()) +
                   "); messages that can't be kept are dropped and counted");
    // Remembers only the latest result: a row of failures gives one line, and a success in between
    // lets the next failure be told again.
    m_saidWriteFail = !written;
    m_relay.Settle(m_spool->Held() > 0);
}

void CRelayWorker::ReportLoss()
{
    // Room has returned once the spool is half empty again: the gap is told
    // there, behind the messages that survived it.
    const uint64_t dropped = m_spool->Dropped();
    // With a limit of 100 MB the report waits while 51 MB are held and goes out at 50. Waiting for
    // half keeps a spool that hovers near full from producing a loss message for every few drops.
    if (dropped == 0 || m_spool->Bytes() > m_spool->Limit() / 2)
        return;
    // Cleared before TellLoss appends, so that anything dropped by that append counts towards the
    // next report instead of being wiped out.
    m_spool->ClearDropped();
    m_saidFull = false;
    TellLoss(Counted(dropped, "messages were dropped: the relay spool was full"));
}

void CRelayWorker::ReportDamage()
{
    // Told at once, behind the messages that survived it: no room is needed.
    const uint64_t damaged = m_spool->Damaged();
    if (damaged == 0)
        return;
    m_spool->ClearDamaged();
    TellLoss(Counted(damaged, "messages were lost: the relay spool was damaged"));
}

void CRelayWorker::TellLoss(const std::string& text)
{
    std::string message;
    m_relay.BuildOwn(kLossSeverity, text, &message);
    m_spool->Append(message.data(), uint32_t(message.size()));
    Say(2, text);
}

bool CRelayWorker::LoadCredentials(std::string* why)
{
    // Loaded once and then kept for later sessions. After a failure m_credentials stays empty, so
    // the next attempt reads the files and the store again.
    if (m_credentials)
        return true;
    CTlsCredentials::Settings settings;
    settings.caFile = m_config.m_caFile;
    settings.serverName = m_config.m_serverName;
    settings.clientCert = m_config.m_clientCert;
    settings.clientCertPassword = m_config.m_clientCertPassword;
    settings.clientStore = m_config.m_clientStore;
    settings.clientThumbprint = m_config.m_clientThumbprint;
    settings.verify = m_config.m_verify;
    std::unique_ptr<CTlsCredentials> credentials(new CTlsCredentials);
    const bool loaded = credentials->Load(settings, why);
    // Done before the result is looked at, so this copy of the password is cleared on failure too.
    SecureZeroMemory(&settings.clientCertPassword[0],
                     settings.clientCertPassword.size() * sizeof(wchar_t));
    if (!loaded)
        return false;
    m_credentials = std::move(credentials);
    return true;
}

void CRelayWorker::StartSession()
{
    // Cleared first because Failed picks its wording by it: a failure from here on reads "can't
    // reach", not "lost".
    m_wasUp = false;
    std::string why;
    // The name is looked up at every attempt: a collector that moves is followed.
    std::vector<sockaddr_storage> addresses;
    if (!CRelayAddress::Resolve(m_config.m_host, m_config.m_port, &addresses, &why) ||
        (m_config.UsesTls() && !LoadCredentials(&why)))
    {
        Failed(why);
        return;
    }
    const bool relp =
        m_config.m_protocol == CRelayConfig::kRelp || m_config.m_protocol == CRelayConfig::kRelpTls;
    if (relp)
        m_session.reset(new CRelpSession);
    else
        m_session.reset(new CSyslogTcpSession);
    if (m_config.UsesTls())
        m_session->UseTls(*m_credentials);
    // Connect gives no result to check here. A connection that fails shows up as kBroken from
    // Pump, and Exchange then goes through SessionBroke.
    m_session->Connect(addresses, kConnectTimeoutMs);
}

void CRelayWorker::Failed(const std::string& why)
{
    // Rewound before Held is asked, and on every failure, so the next session starts again at the
    // oldest message not taken.
    m_spool->Rewind();
    const std::string retry = "; trying again every " + std::to_string(m_config.m_retrySeconds) +
                              " s, " + Counted(m_spool->Held(), "messages wait in the spool");
    if (m_wasUp)
        Say(2, "lost the collector at " + m_config.TargetText() + ": " + why + retry);
    else if (!m_saidAway || why != m_lastWhy)
        Say(2, "can't reach the collector at " + m_config.TargetText() + ": " + why + retry);
    m_saidAway = true;
    // After a lost session the reason is left blank, so the first failed reconnect is logged with
    // its own reason. Later attempts that fail for the same reason stay quiet.
    m_lastWhy = m_wasUp ? std::string() : why;
    m_wasUp = false;
    m_session.reset();
    m_nextAttempt = GetTickCount() + m_config.m_retrySeconds * 1000;
}

void CRelayWorker::SessionBroke()
{
    // Fetched before Failed destroys the session.
    const std::string why = m_session->Why();
    m_spool->Taken(m_session->Taken());
    // A message the collector keeps refusing would hold up all behind it.
    const uint64_t refused = m_session->Refused();
    // Counts refusals of the same number in successive broken sessions. If message 7 is refused
    // three times running, the count goes 1, 2, 3 and it is given up; a break without a refusal
    // sets it back to 0, and a refusal of another number to 1.
    m_refusals = refused && refused == m_refusedNumber ? m_refusals + 1 : (refused ? 1 : 0);
    m_refusedNumber = refused;
    // Taken reports progress as one number that stands for the messages before it too, so only the
    // oldest held message can be given up this way. The session's own progress was passed on
    // above, which makes OldestHeld current.
    if (m_refusals >= kMaxRefusals && refused == m_spool->OldestHeld())
    {
        m_spool->Taken(refused);
        m_refusals = 0;
        Say(2, "the collector refused a message " + std::to_string(kMaxRefusals) +
                   " times (" + why + "); it is dropped");
    }
    Failed(why);
}

void CRelayWorker::Exchange()
{
    bool added = false;
    const char* message = nullptr;
    uint32_t length = 0;
    uint64_t number = 0;
    // HasRoom is asked first because Next moves the spool's sending position: a message fetched
    // but not added would be passed over until a rewind.
    while (m_session->HasRoom() && m_spool->Next(&message, &length, &number))
    {
        m_session->Add(message, length, number);
        added = true;
    }
    const uint64_t before = m_session->Taken();
    // Nothing more could go out: wait for the socket (for room to send, or
    // for answers) instead of turning round at once.
    const CRelaySession::State state = m_session->Pump(added ? 0 : kIdleWaitMs);
    const bool taken = m_session->Taken() != before;
    if (taken)
        m_spool->Taken(m_session->Taken());
    if (state == CRelaySession::kUp && !m_wasUp)
    {
        m_wasUp = true;
        const std::string where = m_config.TargetText() + " (" + m_session->Address() + ")";
        const std::string peer = m_config.UsesTls() ? " over TLS, " + m_session->Peer() : "";
        if (m_config.UsesTls() && !m_config.m_verify)
            Say(2, "connected to the collector at " + where + peer +
                       " WITHOUT checking its certificate (Verify=0): anyone on the path can "
                       "pose as the collector, " +
                       Counted(m_spool->Held(), "messages to send"));
        else if (m_saidAway || m_spool->Held() > 0 || m_config.UsesTls())
            Say(3, "connected to the collector at " + where + peer + ", " +
                       Counted(m_spool->Held(), "messages to send"));
        m_saidAway = false;
        m_lastWhy.clear();
    }
    // Comes after the spool has heard what was taken, so InFlight is current, and before
    // SessionBroke, which ends with m_session empty.
    NoteProgress(state, taken);
    if (state == CRelaySession::kBroken)
        SessionBroke();
}

void CRelayWorker::NoteProgress(CRelaySession::State state, bool taken)
{
    const DWORD now = GetTickCount();
    const bool waiting = m_session->Waiting() > 0 || m_spool->InFlight() > 0;
    // The clock restarts when something is taken, nothing waits or the session is not up. With
    // Retry 30 and no progress since tick 1000, the stall is told at 31000; if a message is taken
    // at 76000, the line says "after 75 s". A stall that ends in a broken session gets no such
    // line, since Failed reports the break.
    if (state != CRelaySession::kUp || taken || !waiting)
    {
        if (m_saidStalled && state == CRelaySession::kUp)
            Say(3, "the collector at " + m_config.TargetText() + " takes messages again after " +
                       std::to_string((now - m_stalledSince) / 1000) + " s");
        m_saidStalled = false;
        m_stalledSince = now; // the time without progress starts anew
        return;
    }
    if (!m_saidStalled && now - m_stalledSince >= m_config.m_retrySeconds * 1000)
    {
        m_saidStalled = true;
        Say(2, "the collector at " + m_config.TargetText() + " has taken no message for " +
                   std::to_string((now - m_stalledSince) / 1000) + " s (it is connected); " +
                   Counted(m_spool->Held(), "messages wait in the spool"));
    }
}

void CRelayWorker::Loop()
{
    DWORD stopSince = 0;
    for (;;)
    {
        // Read before SpoolQueued, so that messages queued before the stop request are in the
        // spool by the time this pass can return.
        const bool stopping = m_stop.load(std::memory_order_acquire);
        if (stopping && !stopSince)
            stopSince = GetTickCount() | 1;
        SpoolQueued();
        if (stopping &&
            (m_spool->Held() == 0 || !m_session || m_session->GetState() != CRelaySession::kUp ||
             GetTickCount() - stopSince >= kStopGraceMs))
            return;
        // The signed difference survives the wrap of the tick count. With m_nextAttempt 5 and a
        // count of 0xFFFFFFF0 it is -21, so the attempt is still 21 ms away; a plain comparison
        // would start it at once.
        if (!m_session && int(GetTickCount() - m_nextAttempt) >= 0 && !stopping)
            StartSession();
        if (m_session)
        {
            Exchange();
            (void)m_spool->Flush(); // the state file follows what was taken
        }
        else
            Sleep(kIdleWaitMs);
    }
}

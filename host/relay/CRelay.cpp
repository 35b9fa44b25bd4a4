/*
 * Passes records from the server thread to a worker through one string, m_queue, guarded by
 * m_lock. Record appends each message behind its length; Take swaps the whole queue out, and
 * Settle tells when that batch is dealt with and whether messages are still held. Text for the
 * server's log goes the other way: Note stores it and Tick or Stop writes it, because CHostLog has
 * no lock and belongs to the server thread. Start must succeed before records are accepted; until
 * then they are ignored.
 */
#include "CRelay.h"
#include "CLocks.h"
#include "CRelayWorker.h"
#include <cstring>

CRelay::CRelay() : m_refused(0), m_inHand(false), m_held(false), m_log(nullptr), m_running(false) {}

CRelay::~CRelay()
{
    Stop();
}

bool CRelay::Start(const CRelayConfig& config, const std::wstring& spoolFolder, int32_t maxBufLines,
                   CHostLog& log)
{
    // A second Start while a worker exists is refused and leaves the running one alone.
    if (!config.Enabled() || m_worker)
        return false;
    m_log = &log;
    std::string why;
    std::unique_ptr<CRelaySpool> spool(
        new CRelaySpool(spoolFolder, uint64_t(config.m_spoolMiB) << 20, config.m_maxMessage));
    if (!spool->Open(&why))
    {
        log.Write(1, "relay: the spool can't be used: %s; the relay is off", why.c_str());
        return false;
    }
    log.Write(3,
              "relay: sending every record to %s over %s as facility %u, host %s; spool of %u "
              "MiB, %llu messages waiting in it",
              config.TargetText().c_str(), config.ProtocolName(), config.m_facility,
              config.m_hostname.c_str(), config.m_spoolMiB,
              static_cast<unsigned long long>(spool->Held()));
    if (config.UsesTls() && !config.m_verify)
        log.Write(2, "relay: [Relay] Verify=0: the collector's certificate is NOT checked; anyone "
                     "on the path to %s can pose as the collector and read every message",
                  config.TargetText().c_str());
    else if (config.UsesTls())
        log.Write(3, "relay: the collector's certificate must name %s and chain to %s",
                  config.m_serverName.c_str(),
                  config.m_caFile.empty() ? "the system's trust store" : "the CA File");
    {
        CLocks hold(m_lock);
        // Messages left in the spool by an earlier run make Busy true from the start. Held is read
        // here because the spool moves into the worker below.
        m_held = spool->Held() > 0;
        m_builder.reset(new CSyslogBuilder(config.m_facility, config.m_hostname,
                                           config.m_maxMessage, maxBufLines));
    }
    // Built only after m_builder is set, since the worker is given this object and BuildOwn uses
    // the builder without a null test.
    m_worker.reset(new CRelayWorker(*this, config, std::move(spool)));
    if (!m_worker->Start())
    {
        m_worker.reset();
        log.Write(1, "relay: its thread can't be started; the relay is off");
        return false;
    }
    // Stored last, with release order: a thread that reads true with acquire also sees the builder
    // and the worker in place.
    m_running.store(true, std::memory_order_release);
    return true;
}

bool CRelay::ClientStarted(const HostClientInfo&, void** state)
{
    *state = nullptr;
    return true; // the relay never turns a client away
}

void CRelay::Record(void*, const HostClientInfo& client, const LogRecord& record)
{
    if (!m_running.load(std::memory_order_acquire))
        return;
    try
    {
        CLocks hold(m_lock);
        // Tested before the message is added, so the queue can pass kMaxQueued by one message.
        if (m_queue.size() >= kMaxQueued)
        {
            ++m_refused;
            return;
        }
        const size_t at = m_queue.size();
        // Holds the place of the length, which isn't known until the message is built. In an empty
        // queue a message of 100 bytes makes the size 104: the length 100 stands at offset 0, and
        // the next entry begins at 104.
        m_queue.append(sizeof(uint32_t), '\0');
        if (!m_builder->Build(record, client.process, sizeof client.process, &m_queue))
        {
            // Takes off the length's place and whatever Build had appended, so that the entries
            // before it stay readable.
            m_queue.resize(at);
            ++m_refused;
            return;
        }
        const uint32_t length = uint32_t(m_queue.size() - at - sizeof(uint32_t));
        // Written through the offset, not a kept pointer, as appending may have moved the string's
        // storage. The bytes are in the machine's own order.
        memcpy(&m_queue[at], &length, sizeof length);
    }
    catch (...)
    {
        CLocks hold(m_lock);
        ++m_refused; // no room for it: counted, and told as a gap
    }
}

void CRelay::ClientEnded(void*, const HostClientInfo&) {}

void CRelay::Tick(ULONGLONG)
{
    WriteNotes();
}

uint64_t CRelay::Take(std::string* batch)
{
    CLocks hold(m_lock);
    batch->clear();
    batch->swap(m_queue);
    // Between Take and Settle the batch is no longer in m_queue; this flag keeps Busy true
    // meanwhile. An empty batch needs no Settle.
    m_inHand = !batch->empty();
    const uint64_t refused = m_refused;
    // The count is handed over once: each Take tells only the refusals since the one before.
    m_refused = 0;
    return refused;
}

void CRelay::Settle(bool held)
{
    CLocks hold(m_lock);
    m_inHand = false;
    m_held = held;
}

void CRelay::BuildOwn(unsigned severity, const std::string& text, std::string* out)
{
    CLocks hold(m_lock);
    m_builder->BuildOwn(severity, text, out);
}

void CRelay::Note(unsigned level, const std::string& text)
{
    try
    {
        CLocks hold(m_lock);
        m_notes.emplace_back(level, text);
    }
    catch (...)
    {
    }
}

void CRelay::WriteNotes()
{
    std::vector<std::pair<unsigned, std::string>> notes;
    {
        CLocks hold(m_lock);
        // Swapped out under the lock and written after it, so that writing to the log file never
        // holds up a thread waiting for m_lock.
        notes.swap(m_notes);
    }
    if (m_log)
        for (const auto& n : notes)
            m_log->Write(n.first, "relay: %s", n.second.c_str());
}

bool CRelay::Busy()
{
    if (!m_running.load(std::memory_order_acquire))
        return false;
    CLocks hold(m_lock);
    // Work may be in three places: still queued, taken but not settled, or held as the last Settle
    // told.
    return !m_queue.empty() || m_inHand || m_held;
}

void CRelay::Stop()
{
    if (!m_worker)
        return;
    // The order matters: new records are turned away first, then the worker is asked to stop and
    // waited for, and only then destroyed. WriteNotes comes last to catch what was noted while it
    // was stopping. A second call finds no worker and returns, so the destructor can call Stop
    // again.
    m_running.store(false, std::memory_order_release);
    m_worker->RequestStop();
    m_worker->WaitWithMessages();
    m_worker.reset();
    WriteNotes();
}

// CRelay: the record sink that relays every record to a syslog collector. The
// server's thread hands it each record; it builds the record's message at
// once and queues it for its worker thread (CRelayWorker), which owns the
// disk spool and the connection, so that a slow or absent collector slows
// nothing but the worker. What the worker has to say waits here until the
// server's next Tick writes it to TavroHost.log. m_lock guards the queue,
// the builder, the notes and the worker's held flags.
#pragma once
#include "CHostLog.h"
#include "CRelayConfig.h"
#include "CSimpleLock.h"
#include "CSyslogBuilder.h"
#include "IRecordSink.h"
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CRelayWorker;

class CRelay : public IRecordSink
{
public:
    CRelay();
    ~CRelay() override;
    CRelay(const CRelay&) = delete;
    CRelay& operator=(const CRelay&) = delete;

    // Server thread: starts relaying as config says, with the spool in
    // spoolFolder (an absolute path) and dumps cut at maxBufLines lines (0
    // for none); what it has to say goes to log, which must outlive it. With
    // config not enabled nothing starts (false). False too when the spool
    // can't be used or the worker can't start: the relay stays off, and log
    // says why.
    [[nodiscard]] bool Start(const CRelayConfig& config, const std::wstring& spoolFolder,
                             int32_t maxBufLines, CHostLog& log);

    bool ClientStarted(const HostClientInfo& client, void** state) override;
    // Builds the record's message and queues it; never waits for the network
    // or the disk. Nothing happens while the relay is off.
    void Record(void* state, const HostClientInfo& client, const LogRecord& record) override;
    void ClientEnded(void* state, const HostClientInfo& client) override;
    // Writes what the worker had to say to the log.
    void Tick(ULONGLONG nowMs) override;
    // True while messages wait to be taken by the collector (or to be spooled).
    bool Busy() override;
    // Stops the worker: what the collector doesn't take within a moment stays
    // in the spool for the next start.
    void Stop() override;

private:
    friend class CRelayWorker;
    // Worker: swaps the queued messages ("length, bytes" one after the other)
    // into *batch and returns how many were refused meanwhile.
    uint64_t Take(std::string* batch);
    // Worker: done with the batch it took; held says the spool holds messages.
    void Settle(bool held);
    // Worker: a message of the server itself.
    void BuildOwn(unsigned severity, const std::string& text, std::string* out);
    // Worker: a line for the server's log, level 2 (warning) or 3.
    void Note(unsigned level, const std::string& text);
    // Server thread: writes the notes waiting.
    void WriteNotes();

    // Queued bytes beyond which a record is refused (counted as dropped).
    static const size_t kMaxQueued = 16u << 20;

    CSimpleLock m_lock;
    std::string m_queue;
    uint64_t m_refused;
    bool m_inHand;
    bool m_held;
    std::vector<std::pair<unsigned, std::string>> m_notes;
    std::unique_ptr<CSyslogBuilder> m_builder;
    std::unique_ptr<CRelayWorker> m_worker;
    CHostLog* m_log;
    std::atomic<bool> m_running;
};

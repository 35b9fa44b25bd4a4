// CRelayWorker: the relay's thread. It moves the messages that CRelay queued
// into the disk spool, keeps a session with the collector (connecting again
// every Retry seconds while it is away), sends from the spool in order and
// forgets what the collector has taken. It owns the spool, the TLS
// credentials and the session; only its own thread touches them, the stop
// flag is atomic.
#pragma once
#include "CRelay.h"
#include "CRelayConfig.h"
#include "CRelaySession.h"
#include "CRelaySpool.h"
#include "CThread.h"
#include <atomic>
#include <memory>

class CRelayWorker : public CThread
{
public:
    CRelayWorker(CRelay& relay, const CRelayConfig& config, std::unique_ptr<CRelaySpool> spool);
    ~CRelayWorker() override;

    void Run() override;
    // Asks the thread to end: it spools what is queued, sends for a moment
    // more while the collector takes messages, closes the session and ends.
    void RequestStop() { m_stop.store(true, std::memory_order_release); }

private:
    void Loop();
    // Queued messages into the spool.
    void SpoolQueued();
    // The loss message, once the spool has room again after dropping.
    void ReportLoss();
    // The message for what damaged spool files cost, at once.
    void ReportDamage();
    // A loss told to the collector (behind the spool's messages) and the log.
    void TellLoss(const std::string& text);
    // Looks the collector up and starts a session with it (a failure counts as
    // a broken session).
    void StartSession();
    // The TLS credentials, made at the first TLS connect; false with *why
    // (tried again at the next).
    bool LoadCredentials(std::string* why);
    // No session: says why (when it is news), rewinds the spool and waits Retry.
    void Failed(const std::string& why);
    // Sends from the spool and takes the collector's answers, waiting a
    // moment for the socket when nothing could be sent.
    void Exchange();
    void SessionBroke();
    // Tells when a connected collector has taken nothing for Retry seconds
    // while messages wait for it, and when it takes messages again.
    void NoteProgress(CRelaySession::State state, bool taken);
    // A line for the server's log: level 2 (something is wrong) or 3.
    void Say(unsigned level, const std::string& line);

    CRelay& m_relay;
    const CRelayConfig m_config;
    std::unique_ptr<CRelaySpool> m_spool;
    std::unique_ptr<CTlsCredentials> m_credentials; // before m_session: it outlives it
    std::unique_ptr<CRelaySession> m_session;
    std::atomic<bool> m_stop;
    std::string m_batch;
    DWORD m_nextAttempt;
    bool m_wasUp;         // the current session has been up
    bool m_saidAway;      // the log says the collector is away
    std::string m_lastWhy; // why the last attempt failed, as the log says it
    bool m_saidFull;      // the log says the spool is dropping
    bool m_saidWriteFail; // the log says the spool can't be written
    bool m_saidStalled;   // the log says the collector takes nothing
    DWORD m_stalledSince; // tick count since which it has taken nothing
    uint64_t m_refusedNumber; // the message the collector refused last
    unsigned m_refusals;      // how often in a row
};

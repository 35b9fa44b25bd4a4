// CRelpSession: RELP: the session opens with "open" (offering relp_version 0
// and the command syslog), each message goes out as a "syslog" command, and a
// message counts as taken only once the collector has answered it with
// "rsp 200"; at most kWindow messages wait for their answer. A broken session
// leaves the unanswered messages not taken, to be sent again. The relay's
// worker thread alone uses it; no lock.
#pragma once
#include "CRelaySession.h"
#include "CRelpFraming.h"
#include <deque>

class CRelpSession : public CRelaySession
{
public:
    static constexpr size_t kWindow = 1024;

    bool HasRoom() const override;
    void Add(const char* message, uint32_t length, uint64_t number) override;
    // Says "close" and waits up to ms for its answer.
    void Finish(DWORD ms) override;

protected:
    void OnConnected() override;
    bool OnReceived(const char* bytes, size_t n) override;

private:
    struct Pending
    {
        uint32_t txnr;
        uint64_t number;
        bool answered;
    };
    // Handles one frame of the collector; false when it ends the session.
    bool OnFrame(const CRelpFraming::Frame& frame);
    uint32_t TakeTxnr();

    CRelpFraming m_framing;
    uint32_t m_txnr = 1; // the next transaction number
    uint32_t m_openTxnr = 0;
    uint32_t m_closeTxnr = 0;
    bool m_closeAnswered = false;
    std::deque<Pending> m_pending; // sent, waiting for their answers, oldest first
};

/*
 * Speaks the client side of RELP on top of a base class that drives the connection. OnConnected
 * queues "open", and an accepting answer sets the state to kUp. Each Add leaves a pending entry,
 * which OnFrame finds again by transaction number when the answer comes. The taken number advances
 * only over the answered entries at the front, so it never passes a message still waiting.
 */
#include "CRelpSession.h"
#include "TavroVersion.h"
#include <cstring>

namespace
{
const char kOffers[] =
    "relp_version=0\nrelp_software=TavroHost," TAVRO_VERSION_STRING "\ncommands=syslog";

// Whether the open answer's offers name the syslog command.
bool OffersSyslog(const std::string& data)
{
    size_t at = 0;
    while ((at = data.find("commands=", at)) != std::string::npos)
    {
        // Counts only at the start of a line, so a longer key that ends in "commands=" is passed
        // over. The 9 used here is the length of that text.
        if (at == 0 || data[at - 1] == '\n')
        {
            const size_t end = data.find('\n', at);
            const std::string list =
                data.substr(at + 9, end == std::string::npos ? end : end - at - 9);
            size_t from = 0;
            while (from <= list.size())
            {
                const size_t comma = list.find(',', from);
                const size_t stop = comma == std::string::npos ? list.size() : comma;
                // Compares whole names: "open,syslog" matches at its second entry, while "syslog2"
                // doesn't match.
                if (list.compare(from, stop - from, "syslog") == 0)
                    return true;
                from = stop + 1;
            }
        }
        at += 9;
    }
    return false;
}

// The first line of an answer, for the server's log.
std::string FirstLine(const std::string& data)
{
    // Without a line end find returns npos, and the minimum then cuts at 120 bytes.
    return data.substr(0, std::min(data.find('\n'), size_t(120)));
}
} // namespace

uint32_t CRelpSession::TakeTxnr()
{
    const uint32_t t = m_txnr;
    m_txnr = CRelpFraming::NextTxnr(m_txnr);
    return t;
}

void CRelpSession::OnConnected()
{
    m_openTxnr = TakeTxnr();
    CRelpFraming::Append(&Out(), m_openTxnr, "open", kOffers, sizeof kOffers - 1);
}

bool CRelpSession::HasRoom() const
{
    // Transaction numbers are never 0, so a nonzero m_closeTxnr means that "close" was queued; no
    // message may follow it.
    return CRelaySession::HasRoom() && m_pending.size() < kWindow && !m_closeTxnr;
}

void CRelpSession::Add(const char* message, uint32_t length, uint64_t number)
{
    const uint32_t txnr = TakeTxnr();
    CRelpFraming::Append(&Out(), txnr, "syslog", message, length);
    // Entries go in by sending order, which the front-first removal in OnFrame relies on. With at
    // most 1024 waiting, the wrap from 999999999 to 1 can't give two of them the same number.
    m_pending.push_back(Pending{txnr, number, false});
}

bool CRelpSession::OnReceived(const char* bytes, size_t n)
{
    m_framing.Feed(bytes, n);
    // One receive may carry several frames or only part of one; the rest stays in m_framing for
    // the next call.
    for (;;)
    {
        CRelpFraming::Frame frame;
        const CRelpFraming::Result r = m_framing.Next(&frame);
        if (r == CRelpFraming::kNeedMore)
            return true;
        if (r == CRelpFraming::kBroken)
        {
            Break("the collector sent something that is no RELP frame");
            return false;
        }
        if (!OnFrame(frame))
            return false;
    }
}

bool CRelpSession::OnFrame(const CRelpFraming::Frame& frame)
{
    if (frame.command == "serverclose")
    {
        Break("the collector is closing the session");
        return false;
    }
    if (frame.command != "rsp")
    {
        Break("the collector sent an unexpected \"" + frame.command + "\"");
        return false;
    }
    const int code = CRelpFraming::ResponseCode(frame.data);
    if (frame.txnr == m_openTxnr && GetState() == kOpening)
    {
        if (code != 200 || !OffersSyslog(frame.data))
        {
            Break("the collector refused the session: " + FirstLine(frame.data));
            return false;
        }
        SetState(kUp);
        return true;
    }
    if (m_closeTxnr && frame.txnr == m_closeTxnr)
    {
        m_closeAnswered = true;
        return true;
    }
    // Answers come in order as a rule; any order is taken.
    for (Pending& p : m_pending)
        if (p.txnr == frame.txnr && !p.answered)
        {
            if (code != 200)
            {
                // The entry stays unanswered, so the taken number can't pass it. The number is
                // noted for the caller, which counts repeated refusals.
                SetRefused(p.number);
                Break("the collector did not take a message: " + FirstLine(frame.data));
                return false;
            }
            p.answered = true;
            // With 10, 11 and 12 pending, an answer for 11 only marks it. The answer for 10 then
            // removes both and reports 11 as taken, while 12 stays.
            while (!m_pending.empty() && m_pending.front().answered)
            {
                SetTaken(m_pending.front().number);
                m_pending.pop_front();
            }
            return true;
        }
    // A second answer to the same transaction ends here as well.
    Break("the collector answered a transaction that is not open");
    return false;
}

void CRelpSession::Finish(DWORD ms)
{
    if (GetState() == kUp)
    {
        // Both waits share this start: if the open answers use 700 of 1000 ms, the answer to
        // "close" gets the remaining 300.
        const DWORD start = GetTickCount();
        while (GetState() == kUp && !m_pending.empty() && GetTickCount() - start < ms)
            Pump(20);
        if (GetState() == kUp)
        {
            m_closeTxnr = TakeTxnr();
            CRelpFraming::Append(&Out(), m_closeTxnr, "close", nullptr, 0);
            while (GetState() == kUp && !m_closeAnswered && GetTickCount() - start < ms)
                Pump(20);
        }
    }
    CRelaySession::Finish(0);
}

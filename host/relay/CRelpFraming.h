// CRelpFraming: RELP frames, "TXNR SP COMMAND SP DATALEN [SP DATA] LF": it
// writes them and cuts the bytes a collector sends into them. It owns the
// bytes received and not yet cut; one thread (the relay's worker) uses it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class CRelpFraming
{
public:
    struct Frame
    {
        uint32_t txnr;
        std::string command;
        std::string data;
    };
    enum Result
    {
        kNeedMore, // no whole frame yet
        kFrame,    // *frame holds the next one
        kBroken,   // the bytes are no RELP frame: end the session
    };

    // Largest transaction number; the one after it is 1 again (0 belongs to
    // the collector's own hints).
    static const uint32_t kMaxTxnr = 999999999;
    // Longest data of a frame a collector sends us (its answers are short).
    static const size_t kMaxInboundData = 64u << 10;

    // Appends the frame of txnr, command and the n bytes of data to out.
    static void Append(std::string* out, uint32_t txnr, const char* command, const char* data,
                       size_t n);
    // The transaction number after txnr.
    static uint32_t NextTxnr(uint32_t txnr) { return txnr >= kMaxTxnr ? 1 : txnr + 1; }
    // The three-digit code that starts a "rsp" frame's data, or -1.
    static int ResponseCode(const std::string& data);

    // Takes n more received bytes.
    void Feed(const char* bytes, size_t n);
    // The next whole frame, if there is one.
    Result Next(Frame* frame);

private:
    std::string m_in;
    size_t m_at = 0; // first byte not yet cut
};

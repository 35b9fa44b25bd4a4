/*
 * Writes RELP frames and cuts received bytes back into them. Feed adds to one buffer and Next
 * parses from m_at, which moves only when a whole frame was found. After kNeedMore the same frame
 * is therefore parsed again from its first byte once more has been fed, and kBroken repeats until
 * the object is dropped. Callers should call Next until it stops returning kFrame.
 */
#include "CRelpFraming.h"
#include <cstdio>

namespace
{
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A number of one to nine digits at s[*at], ended by the byte after it;
// -1 while the bytes may still become one, -2 when they can't.
long ReadNumber(const std::string& s, size_t* at)
{
    size_t i = *at;
    unsigned long v = 0;
    while (i < s.size() && IsDigit(s[i]))
    {
        // A tenth digit is refused, so the largest value is 999999999, which fits the 32-bit long
        // of Windows.
        if (i - *at == 9)
            return -2;
        v = v * 10 + unsigned(s[i] - '0');
        ++i;
    }
    // Digits that reach the end of the buffer may go on in the next receive: "12" could still
    // become "123".
    if (i == s.size())
        return -1;
    if (i == *at)
        return -2;
    *at = i;
    return long(v);
}
} // namespace

void CRelpFraming::Append(std::string* out, uint32_t txnr, const char* command, const char* data,
                          size_t n)
{
    char head[64];
    snprintf(head, sizeof head, "%lu %s %lu", static_cast<unsigned long>(txnr), command,
             static_cast<unsigned long>(n));
    out->append(head);
    // Without data the second space is left out too: "5 close 0" and LF, against "7 syslog 3 abc"
    // and LF.
    if (n)
    {
        out->push_back(' ');
        out->append(data, n);
    }
    out->push_back('\n');
}

int CRelpFraming::ResponseCode(const std::string& data)
{
    // "200 OK" gives 200; "2000" gives -1, since a fourth digit makes it another number.
    if (data.size() < 3 || !IsDigit(data[0]) || !IsDigit(data[1]) || !IsDigit(data[2]) ||
        (data.size() > 3 && IsDigit(data[3])))
        return -1;
    return (data[0] - '0') * 100 + (data[1] - '0') * 10 + (data[2] - '0');
}

void CRelpFraming::Feed(const char* bytes, size_t n)
{
    // Cut bytes are dropped when nothing is left over or more than 64 KB have piled up, so the
    // remainder isn't moved at each Feed.
    if (m_at > 0 && m_at == m_in.size())
    {
        m_in.clear();
        m_at = 0;
    }
    else if (m_at > (64u << 10))
    {
        m_in.erase(0, m_at);
        m_at = 0;
    }
    m_in.append(bytes, n);
}

CRelpFraming::Result CRelpFraming::Next(Frame* frame)
{
    size_t i = m_at;
    const long txnr = ReadNumber(m_in, &i);
    if (txnr == -1)
        return kNeedMore;
    if (txnr < 0 || m_in[i] != ' ')
        return kBroken;
    const size_t commandStart = ++i;
    while (i < m_in.size() && IsAlpha(m_in[i]))
    {
        if (i - commandStart == 32)
            return kBroken;
        ++i;
    }
    if (i == m_in.size())
        return kNeedMore;
    if (i == commandStart || m_in[i] != ' ')
        return kBroken;
    const size_t commandEnd = i++;
    const long length = ReadNumber(m_in, &i);
    if (length == -1)
        return kNeedMore;
    if (length < 0 || size_t(length) > kMaxInboundData)
        return kBroken;
    if (length > 0)
    {
        if (m_in[i] != ' ')
            return kBroken;
        ++i;
    }
    // The extra byte is the closing LF. For "1 rsp 6 200 OK" and LF, 15 bytes, i is 8 here and the
    // 7 bytes left are just enough; m_at then becomes 15.
    if (m_in.size() - i < size_t(length) + 1)
        return kNeedMore;
    if (m_in[i + size_t(length)] != '\n')
        return kBroken;
    frame->txnr = uint32_t(txnr);
    frame->command.assign(m_in, commandStart, commandEnd - commandStart);
    frame->data.assign(m_in, i, size_t(length));
    m_at = i + size_t(length) + 1;
    return kFrame;
}

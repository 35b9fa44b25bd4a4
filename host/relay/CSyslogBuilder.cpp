/*
 * Renders log records as RFC 5424 syslog messages: a header with one structured-data element, then
 * the text, as plain ASCII or as UTF-8 behind a byte order mark. Build and BuildOwn append to the
 * caller's string through PutHeader and then PutBody, which subtracts the header's size from
 * m_maxMessage to find the room for text. The formatter, the conversion buffers and the last UTC
 * offset are kept between calls, so one object must not be used by two threads at once.
 */
#include "CSyslogBuilder.h"
#include "Utf8Text.h"
#include <cstdio>
#include <cstring>

namespace
{
// Our structured-data element. 32473 is the enterprise number set aside for
// examples (RFC 5612); the element's name stays ours whatever number follows.
const char kSdId[] = "tavro@32473";
const char kBom[] = "\xEF\xBB\xBF";
const uint32_t kDumpLineBytes = 79; // one rendered dump line with its CR LF

bool IsLeapYear(unsigned y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

bool IsValidTime(const SYSTEMTIME& t)
{
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.wYear < 1 || t.wYear > 9999 || t.wMonth < 1 || t.wMonth > 12 || t.wHour > 23 ||
        t.wMinute > 59 || t.wSecond > 59 || t.wMilliseconds > 999 || t.wDay < 1)
        return false;
    // The month was checked above, so the index is in range. February has 29 days in 2000 and
    // 2024, but 28 in 1900.
    const unsigned days = kDays[t.wMonth - 1] + (t.wMonth == 2 && IsLeapYear(t.wYear) ? 1 : 0);
    return t.wDay <= days;
}

// Minutes of a FILETIME difference b - a.
long long MinutesBetween(const FILETIME& a, const FILETIME& b)
{
    ULARGE_INTEGER x, y;
    x.LowPart = a.dwLowDateTime;
    x.HighPart = a.dwHighDateTime;
    y.LowPart = b.dwLowDateTime;
    y.HighPart = b.dwHighDateTime;
    // The unsigned difference turned signed comes out negative when b is earlier. FILETIME counts
    // 100 ns steps: UTC 12:00 and local 14:00 give 120 minutes.
    const long long ticks = static_cast<long long>(y.QuadPart - x.QuadPart);
    return ticks / (60LL * 10000000LL);
}

// Where a cut at limit may fall in UTF-8 text: never inside a character.
size_t Utf8Cut(const std::string& s, size_t from, size_t limit)
{
    if (s.size() - from <= limit)
        return s.size();
    // s[at] is the first byte to be dropped. While it is a continuation byte the cut moves back to
    // the character's lead byte: for 61 E2 82 AC with limit 3 it goes from 3 to 1, leaving only
    // "a".
    size_t at = from + limit;
    while (at > from && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80)
        --at;
    return at;
}
} // namespace

CSyslogBuilder::CSyslogBuilder(uint32_t facility, const std::string& hostname, uint32_t maxMessage,
                               int32_t maxBufLines)
    : m_facility(facility), m_hostname(HeaderField(hostname.data(), hostname.size(), kMaxHostname)),
      m_maxMessage(maxMessage), m_offsetHour(), m_offset(0)
{
    // A dump is rendered no further than the message can show.
    const int32_t fits = int32_t(maxMessage / kDumpLineBytes + 1);
    // A maxMessage of 2048 allows 2048 / 79 + 1 = 26 lines. A maxBufLines of 10 lowers that to 10;
    // zero, a negative value or anything above 26 leaves it at 26.
    const int32_t lines = maxBufLines > 0 && maxBufLines < fits ? maxBufLines : fits;
    m_format.Prepare(nullptr, 0, 0, lines);
}

unsigned CSyslogBuilder::Severity(unsigned level)
{
    // Syslog severities fall as things get worse, and the levels don't follow that order: level 0
    // is a notice (5), 1 an error (3), 2 a warning (4), 3 information (6), and the rest debug (7).
    switch (level)
    {
        case 0:
            return 5;
        case 1:
            return 3;
        case 2:
            return 4;
        case 3:
            return 6;
        default:
            return 7;
    }
}

std::string CSyslogBuilder::HeaderField(const char* text, size_t length, size_t limit)
{
    std::string out;
    // Stops at a NUL or at length, whichever comes first, so a fixed-size field filled to its last
    // byte needs no terminator.
    for (size_t i = 0; i < length && text[i] && out.size() < limit; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A space would end the header field early, so "my app" becomes "my_app". An empty result
        // becomes "-", the syslog mark for no value.
        out += c >= 33 && c <= 126 ? char(c) : '_';
    }
    return out.empty() ? std::string("-") : out;
}

std::string CSyslogBuilder::Timestamp(const SYSTEMTIME& t, int offsetMinutes)
{
    // "-" stands for an unknown time, so an invalid one still leaves a well-formed header.
    if (!IsValidTime(t) || offsetMinutes <= -24 * 60 || offsetMinutes >= 24 * 60)
        return "-";
    // The sign is printed apart from the amount: -210 gives "-03:30", and -30 gives "-00:30",
    // where the sign would be lost if the hours carried it.
    const unsigned offset = unsigned(offsetMinutes < 0 ? -offsetMinutes : offsetMinutes);
    char text[40];
    snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03u%c%02u:%02u", t.wYear, t.wMonth,
             t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, offsetMinutes < 0 ? '-' : '+',
             offset / 60, offset % 60);
    return text;
}

// Gives the minutes to add to UTC to get local time t. A time of all zeros matches the cache as
// the constructor leaves it and gets 0, which does no harm because Timestamp refuses such a time.
int CSyslogBuilder::UtcOffset(const SYSTEMTIME& t)
{
    // Offsets change at most on the hour (a few zones at the half hour, which
    // the hour after it then carries): one conversion per local hour.
    if (m_offsetHour[0] == t.wYear && m_offsetHour[1] == t.wMonth && m_offsetHour[2] == t.wDay &&
        m_offsetHour[3] == t.wHour)
        return m_offset;
    SYSTEMTIME utc;
    FILETIME localFile, utcFile;
    if (IsValidTime(t) && TzSpecificLocalTimeToSystemTime(nullptr, &t, &utc) &&
        SystemTimeToFileTime(&t, &localFile) && SystemTimeToFileTime(&utc, &utcFile))
        m_offset = int(MinutesBetween(utcFile, localFile));
    else
    {
        // When t can't be converted, the bias in force now is used instead. Windows defines UTC as
        // local time plus bias, hence the turned sign below: a bias of -60 becomes +60.
        TIME_ZONE_INFORMATION zone;
        const DWORD which = GetTimeZoneInformation(&zone);
        LONG bias = zone.Bias;
        if (which == TIME_ZONE_ID_DAYLIGHT)
            bias += zone.DaylightBias;
        else if (which == TIME_ZONE_ID_STANDARD)
            bias += zone.StandardBias;
        m_offset = which == TIME_ZONE_ID_INVALID ? 0 : -int(bias);
    }
    // The hour is remembered after the fallback too, so a failing conversion isn't tried again for
    // each record of that hour.
    m_offsetHour[0] = t.wYear;
    m_offsetHour[1] = t.wMonth;
    m_offsetHour[2] = t.wDay;
    m_offsetHour[3] = t.wHour;
    return m_offset;
}

void CSyslogBuilder::PutHeader(unsigned severity, const SYSTEMTIME& time,
                               const std::string& appName, const std::string& msgId,
                               uint32_t threadId, const char* kind, std::string* out)
{
    char pri[16];
    // The priority is facility times 8 plus severity: facility 16 with severity 4 gives "<132>";
    // the 1 after it is the protocol version.
    snprintf(pri, sizeof pri, "<%u>1 ", m_facility * 8 + severity);
    out->append(pri);
    out->append(Timestamp(time, UtcOffset(time)));
    out->push_back(' ');
    out->append(m_hostname);
    out->push_back(' ');
    out->append(appName);
    out->append(" - ");
    out->append(msgId);
    char sd[80];
    // kind goes between the quotes without escaping, so it must not hold a quote, a backslash or a
    // closing bracket; the callers pass "data" or "text".
    snprintf(sd, sizeof sd, " [%s thread=\"%lu\" kind=\"%s\"] ", kSdId,
             static_cast<unsigned long>(threadId), kind);
    out->append(sd);
}

void CSyslogBuilder::PutBody(const char* text, size_t length, bool dumpLines, size_t messageStart,
                             std::string* out, bool utf8)
{
    // Counted from messageStart because out may already hold other data. With a maximum of 1024
    // and a header of 120 bytes, 904 are left for the text; a header over the maximum leaves none.
    const size_t used = out->size() - messageStart;
    const size_t room = used < m_maxMessage ? m_maxMessage - used : 0;
    if (length >= 2 && text[length - 2] == '\r' && text[length - 1] == '\n')
        length -= 2;
    // Each byte becomes at least one byte: no more than room of them can show.
    m_ansi.clear();
    // UTF-8 may grow by its repair, so all of it is taken and the cut made after.
    for (size_t i = 0; i < length && (utf8 || m_ansi.size() < room); ++i)
    {
        // Dump lines are parted by a bare LF: the CR of each CR LF pair is skipped, while a lone
        // CR stays.
        if (dumpLines && text[i] == '\r' && i + 1 < length && text[i + 1] == '\n')
            continue;
        m_ansi.push_back(text[i]);
    }
    bool ascii = true;
    for (char c : m_ansi)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // ASCII needs no byte order mark and can be cut at any byte.
    if (ascii)
    {
        out->append(m_ansi.data(), m_ansi.size() < room ? m_ansi.size() : room);
        return;
    }
    if (utf8)
    {
        // The mark uses 3 bytes of room: with 10 left, at most 7 bytes of text follow it. With
        // fewer than 3 the message ends after its header.
        if (room < sizeof kBom - 1)
            return;
        const size_t start = out->size();
        out->append(kBom);
        const size_t body = out->size();
        // PutRepaired writes straight into out, so the string is first grown to the exact repaired
        // length and cut to room only afterwards.
        out->resize(body + utf8text::RepairedLength(m_ansi.data(), m_ansi.size()));
        utf8text::PutRepaired(&(*out)[body], m_ansi.data(), m_ansi.size());
        out->resize(Utf8Cut(*out, start, room));
        return;
    }
    const int n = int(m_ansi.size());
    // Each conversion is called first without a buffer to learn the size, then again to fill it.
    // ANSI text has no direct way to UTF-8, so it passes through UTF-16.
    const int wide = MultiByteToWideChar(CP_ACP, 0, m_ansi.data(), n, nullptr, 0);
    m_wide.resize(size_t(wide > 0 ? wide : 1));
    MultiByteToWideChar(CP_ACP, 0, m_ansi.data(), n, m_wide.data(), wide);
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, m_wide.data(), wide, nullptr, 0, nullptr, nullptr);
    // Checked before the mark is written, so a failed conversion leaves just the header and no
    // mark without text.
    if (wide <= 0 || bytes <= 0 || room < sizeof kBom - 1)
        return;
    const size_t start = out->size();
    out->append(kBom);
    const size_t body = out->size();
    out->resize(body + size_t(bytes));
    WideCharToMultiByte(CP_UTF8, 0, m_wide.data(), wide, &(*out)[body], bytes, nullptr, nullptr);
    out->resize(Utf8Cut(*out, start, room));
}

bool CSyslogBuilder::Build(const LogRecord& record, const char* process, size_t processField,
                           std::string* out)
{
    const char* message = nullptr;
    FormatBuffer* text = m_format.RenderRecord(&record, 0.0, &message);
    if (!text)
        return false;
    const size_t start = out->size();
    // A throw, such as from a string that can't grow, must not leave half a message in out or keep
    // the rendered buffer: both are undone before it goes on to the caller.
    try
    {
        PutHeader(Severity(record.level), record.time,
                  HeaderField(process, processField, kMaxAppName),
                  HeaderField(record.module, sizeof record.module, kMaxMsgId), record.threadId,
                  record.kind == kRecordData ? "data" : "text", out);
        // The UTF-8 flag counts only for text records; a dump is converted from the ANSI code page
        // whatever its flag says.
        PutBody(text->text, size_t(text->length), record.kind == kRecordData, start, out,
                record.kind == kRecordText && (record.reserved & kTextIsUtf8));
    }
    catch (...)
    {
        out->resize(start);
        text->release(text);
        throw;
    }
    text->release(text);
    return true;
}

void CSyslogBuilder::BuildOwn(unsigned severity, const std::string& text, std::string* out)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    const size_t start = out->size();
    PutHeader(severity, now, "TavroHost", "relay", GetCurrentThreadId(), "text", out);
    // PutBody takes one line end off again, so a CR LF that text itself ends with is kept.
    const std::string line = text + "\r\n";
    PutBody(line.data(), line.size(), false, start, out);
}

// CSyslogBuilder: turns one record of a client into one RFC 5424 message (the
// syslog line a collector takes), every field made valid for its place. It
// owns a renderer without columns and the cached UTC offset. One thread at a
// time uses it (the relay's hand-off lock); no lock of its own.
#pragma once
#include "CLogFormat.h"
#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>

class CSyslogBuilder
{
public:
    // Longest header fields (RFC 5424).
    static const size_t kMaxHostname = 255;
    static const size_t kMaxAppName = 48;
    static const size_t kMaxMsgId = 32;

    // facility 0 to 23; hostname as the HOSTNAME field will show it (made
    // valid here); maxMessage the longest message in bytes, at least 480;
    // maxBufLines the server's dump line limit (0 for all).
    CSyslogBuilder(uint32_t facility, const std::string& hostname, uint32_t maxMessage,
                   int32_t maxBufLines);
    CSyslogBuilder(const CSyslogBuilder&) = delete;
    CSyslogBuilder& operator=(const CSyslogBuilder&) = delete;

    // Appends the message of record, from the client whose hello names
    // process (a field of processField bytes, read up to its NUL), to out.
    // False, out unchanged, when the record can't be rendered.
    [[nodiscard]] bool Build(const LogRecord& record, const char* process, size_t processField,
                             std::string* out);
    // Appends a message of the server itself (APP-NAME "TavroHost", MSGID
    // "relay", the current thread), stamped with the local time now.
    void BuildOwn(unsigned severity, const std::string& text, std::string* out);

    // The severity of a record level: 1 error (3), 2 warning (4), 3
    // informational (6), 0 notice (5), 4 and above debug (7).
    static unsigned Severity(unsigned level);
    // The first length bytes of text (up to a NUL) as a header field: every
    // byte outside printable ASCII (33 to 126) becomes '_', cut to limit
    // bytes, "-" when empty.
    static std::string HeaderField(const char* text, size_t length, size_t limit);
    // "YYYY-MM-DDThh:mm:ss.mmm+hh:mm" of a local time that is offsetMinutes
    // ahead of UTC; "-" when local is no valid date and time.
    static std::string Timestamp(const SYSTEMTIME& local, int offsetMinutes);
    // Minutes that local time t of this machine is ahead of UTC (negative
    // west of Greenwich), as Windows' time-zone rules give it for t.
    int UtcOffset(const SYSTEMTIME& t);

    uint32_t MaxMessage() const { return m_maxMessage; }

private:
    // Appends "<PRI>1 TIMESTAMP HOSTNAME APP-NAME - MSGID SD " to out.
    void PutHeader(unsigned severity, const SYSTEMTIME& time, const std::string& appName,
                   const std::string& msgId, uint32_t threadId, const char* kind, std::string* out);
    // Appends rendered text (ANSI code page, ending in CR LF) as the MSG
    // part, cut to the room left before maxMessage (the message began at
    // messageStart of out): the last line end is dropped, a dump's line ends
    // become LF, and text with bytes beyond ASCII goes out as UTF-8 behind
    // its byte order mark. With utf8 the text is UTF-8 already (a record
    // marked kTextIsUtf8): only its ill-formed bytes are replaced.
    void PutBody(const char* text, size_t length, bool dumpLines, size_t messageStart,
                 std::string* out, bool utf8 = false);

    uint32_t m_facility;
    std::string m_hostname;
    uint32_t m_maxMessage;
    CLogFormat m_format;
    std::string m_ansi;          // the body before its conversion
    std::vector<wchar_t> m_wide; // and in UTF-16 on its way to UTF-8
    WORD m_offsetHour[4];        // year, month, day, hour of m_offset; year 0 when unset
    int m_offset;
};

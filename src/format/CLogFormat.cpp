#include "CLogFormat.h"
#include "CJsonLine.h"
#include "CLocalClock.h"
#include "DigitText.h"
#include <cstdio>
#include <cstring>

using namespace digittext;

namespace
{
const char kDefaultModule[] = "UNKNOWN";
const int32_t kDefaultLineLimit = 1024;
const uint32_t kDumpLine = 79; // one dump line including CR LF
const uint32_t kBytesPerLine = 16;

// Longest prefix any record can have: time column with a precise value
// (seven 16-bit numbers, at most 47 characters of value), module (12), thread
// (a signed 32-bit number), level (15), the space; then the data header: a
// marker, two signed numbers and two hex numbers.
const uint32_t kMaxColumns = (1 + 7 * 5 + 6 + 1 + kMaxPreciseText + 2) + 14 + 13 + 17 + 1;
const uint32_t kMaxHeader = 3 + 1 + 11 + 3 + 8 + 1 + 1 + 11 + 3 + 8 + 1 + 8;
const uint32_t kMaxPrefix = kMaxColumns + kMaxHeader;

// Label of a data record whose direction has no marker.
const char kUnknownDirection[] = "???";

// "[%-15s]" of each level name; index 6 serves every level above 5.
const char kLevelColumns[7][18] = {
    "[0 - None       ]", "[1 - Error      ]", "[2 - Warning    ]", "[3 - Information]",
    "[4 - Data       ]", "[5 - Verbose    ]", "[x - Unknown    ]",
};
const uint32_t kLevelColumnLength = sizeof kLevelColumns[0] - 1;

// Text size of a text record of payload length n (its NUL included) behind a prefix: the
// prefix, the payload, CR LF and the NUL.
uint64_t TextNeeded(uint32_t n, uint64_t prefixLength)
{
    return uint64_t(n) + prefixLength + 3;
}

// The lines of a dump of n bytes under a line limit (0 or negative: never cut).
struct SDumpLines
{
    uint64_t lines;     // all lines of the dump
    uint64_t dumpLines; // the dump lines printed
    bool cut;           // whether an omission line follows them

    // Text size behind a prefix: 79 bytes for each printed line, the omission line included.
    uint64_t Needed(uint64_t prefixLength) const
    {
        return (dumpLines + (cut ? 1 : 0)) * kDumpLine + prefixLength;
    }
};

SDumpLines CountDumpLines(uint32_t n, int32_t lineLimit)
{
    SDumpLines d;
    d.lines = (uint64_t(n) + kBytesPerLine - 1) / kBytesPerLine;
    const uint64_t limit = lineLimit > 0 ? uint64_t(lineLimit) : 0;
    d.cut = limit != 0 && d.lines > limit;
    d.dumpLines = d.cut ? limit : d.lines;
    return d;
}

// "YYYY-MM-DD hh:mm:ss:" of the %04d-%02d-%02d %02d:%02d:%02d: format.
char* PutDateToSecond(char* p, const SYSTEMTIME& t)
{
    p = PutDateAndTime(p, t, ' ');
    *p++ = ':';
    return p;
}

// The milliseconds as "%03d", with precise followed by "(%03.6f)" of value.
char* PutMilliseconds(char* p, WORD milliseconds, bool precise, double value)
{
    p = PutPadded(p, milliseconds, 3);
    if (precise)
    {
        *p++ = '(';
        p = PutPrecise(p, value);
        *p++ = ')';
    }
    return p;
}

// The header line of a data record: "%s %d(0x%08x) Bytes\r\n", or with a total
// "%s %d(0x%08x)/%d(0x%08x) Bytes\r\n".
char* PutDumpHeader(char* p, const LogRecord& r)
{
    const uint32_t n = r.payloadLength;
    const char* label = r.direction <= 3 ? kDirectionMarkers[r.direction] : kUnknownDirection;
    p = Put(p, label, strlen(label));
    *p++ = ' ';
    p = PutSigned(p, int32_t(n));
    p = PutLiteral(p, "(0x");
    p = PutHex8(p, n);
    *p++ = ')';
    if (r.total != -1)
    {
        *p++ = '/';
        p = PutSigned(p, r.total);
        p = PutLiteral(p, "(0x");
        p = PutHex8(p, uint32_t(r.total));
        *p++ = ')';
    }
    return PutLiteral(p, " Bytes\r\n");
}

// One full dump line of the 16 bytes at data, offset off.
inline char* PutFullLine(char* p, uint32_t off, const unsigned char* data)
{
    p = PutHex8(p, off);
    p = PutLiteral(p, "h: ");
    for (uint32_t i = 0; i < kBytesPerLine; ++i)
        p = PutCell(p, data[i]);
    p = PutLiteral(p, ": ");
    for (uint32_t i = 0; i < kBytesPerLine; ++i)
        p[i] = kDumpCells.shown[data[i]];
    p += kBytesPerLine;
    return PutLiteral(p, "\r\n");
}

// The last line of a dump, count (1 to 15) bytes, blanks for the rest.
char* PutPartialLine(char* p, uint32_t off, const unsigned char* data, uint32_t count)
{
    p = PutHex8(p, off);
    p = PutLiteral(p, "h: ");
    for (uint32_t i = 0; i < kBytesPerLine; ++i)
        p = i < count ? PutCell(p, data[i]) : PutLiteral(p, "   ");
    p = PutLiteral(p, ": ");
    for (uint32_t i = 0; i < kBytesPerLine; ++i)
        *p++ = i < count ? kDumpCells.shown[data[i]] : ' ';
    return PutLiteral(p, "\r\n");
}

// The omission line of a cut dump: the offset of the first line left out and the count of all.
char* PutOmissionLine(char* p, uint32_t off, uint64_t lines)
{
    p = PutHex8(p, off);
    p = PutLiteral(p, "h: ...total ");
    p = PutSigned(p, int32_t(lines));
    return PutLiteral(p, " lines, left is omitted ...\r\n");
}
} // namespace

CLogFormat::CLogFormat()
    : m_threadId(0), m_options(0), m_shared(nullptr), m_spare(nullptr), m_spareArea(0),
      m_spareDirty(0), m_precise(0), m_lineLimit(kDefaultLineLimit), m_json(false), m_textMark(0),
      m_sharedDirty(0), m_threadColumnLength(0), m_cachedSecond(), m_cachedValid(false),
      m_cachedTimeLength(0), m_offsetMinute(0), m_offset(0), m_offsetKnown(false),
      m_recordThread(false), m_columnThreadId(0), m_lineEnd(0)
{
    CopyModuleName(m_module, kDefaultModule, kDefaultModule);
    for (int d = 0; d < 4; ++d)
        m_markerLengths[d] = int32_t(strlen(kDirectionMarkers[d]) + 1);
    SetThreadColumn(0);
    MakeRecordHeader(m_module, m_threadId, &m_header);
    memset(m_cachedTime, 0, sizeof m_cachedTime);
}

CLogFormat::~CLogFormat()
{
    if (m_shared)
    {
        m_shared->release(m_shared);
        m_shared = nullptr;
    }
}

void CLogFormat::Prepare(const char* module, uint32_t optionWord, int32_t preciseTime,
                         int32_t maxBufLines)
{
    m_lineLimit = maxBufLines;
    m_precise = preciseTime;
    m_options = optionWord;
    CopyModuleName(m_module, module, kDefaultModule);
    if (!m_shared)
    {
        m_shared = NewFormatBuffer(kSharedTextArea, true);
        m_sharedDirty = 0;
    }
    m_threadId = GetCurrentThreadId();
    SetThreadColumn(m_threadId);
    MakeRecordHeader(m_module, m_threadId, &m_header);
    if (preciseTime)
        CPreciseClock::Restart();
}

bool CLogFormat::CanRender(uint32_t kind, uint32_t payloadLength) const
{
    // The sizes of the renderer with the longest prefix any record can have.
    uint64_t needed;
    if (kind == kRecordText)
        needed = TextNeeded(payloadLength, kMaxColumns);
    else if (kind == kRecordData)
        needed = CountDumpLines(payloadLength, m_lineLimit).Needed(kMaxPrefix);
    else
        return false;
    return needed <= kMaxTextArea;
}

LogRecord* CLogFormat::BuildTextRecord(const char* text, unsigned level, const SYSTEMTIME* time,
                                       unsigned direction, const char* module) const
{
    LogRecord* r = ::BuildTextRecord(Origin(), text, level, time, direction, module);
    if (r)
        r->reserved = m_textMark;
    return r;
}

LogRecord* CLogFormat::BuildDataRecord(unsigned level, const void* data, uint32_t length,
                                       unsigned direction, const int32_t* total,
                                       const SYSTEMTIME* time, const char* module) const
{
    return ::BuildDataRecord(Origin(), level, data, length, direction, total, time, module);
}

LogRecord* CLogFormat::BuildDataRecordWithTotal(unsigned level, const void* data, uint32_t length,
                                                unsigned direction, int32_t total,
                                                const SYSTEMTIME* time, const char* module) const
{
    return ::BuildDataRecordWithTotal(Origin(), level, data, length, direction, total, time,
                                      module);
}

void CLogFormat::FormatTimeString(const LogRecord& record, bool precise, double value, char out[64])
{
    char tmp[128];
    char* p = PutDateToSecond(tmp, record.time);
    p = PutMilliseconds(p, record.time.wMilliseconds, precise, value);
    // A bounded print into 64 bytes: at most 63 characters and the NUL.
    size_t n = size_t(p - tmp);
    if (n > 63)
        n = 63;
    memcpy(out, tmp, n);
    memset(out + n, 0, 64 - n);
}

void CLogFormat::SetThreadColumn(uint32_t threadId)
{
    m_columnThreadId = threadId;
    // Printed as printf prints an int, so an id above 0x7FFFFFFF shows negative.
    m_threadColumnLength = uint32_t(
        snprintf(m_threadColumn, sizeof m_threadColumn, "[%08d]", static_cast<int>(threadId)));
}

char* CLogFormat::PutTimeColumn(char* p, const SYSTEMTIME& t, double preciseValue)
{
    // The text up to the second changes once a second; keep it.
    if (!m_cachedValid || m_cachedSecond[0] != t.wYear || m_cachedSecond[1] != t.wMonth ||
        m_cachedSecond[2] != t.wDay || m_cachedSecond[3] != t.wHour ||
        m_cachedSecond[4] != t.wMinute || m_cachedSecond[5] != t.wSecond)
    {
        m_cachedTime[0] = '[';
        m_cachedTimeLength = uint32_t(PutDateToSecond(m_cachedTime + 1, t) - m_cachedTime);
        m_cachedSecond[0] = t.wYear;
        m_cachedSecond[1] = t.wMonth;
        m_cachedSecond[2] = t.wDay;
        m_cachedSecond[3] = t.wHour;
        m_cachedSecond[4] = t.wMinute;
        m_cachedSecond[5] = t.wSecond;
        m_cachedValid = true;
    }
    p = Put(p, m_cachedTime, m_cachedTimeLength);
    p = PutMilliseconds(p, t.wMilliseconds, m_precise != 0, preciseValue);
    *p++ = ']';
    return p;
}

char* CLogFormat::PutPrefix(char* p, const LogRecord& r, double preciseValue)
{
    char* const start = p;
    if (m_options & kColumnTime)
        p = PutTimeColumn(p, r.time, preciseValue);
    if (m_options & kColumnModule)
    {
        // "[%-12s]"; the name field holds at most 12 characters even unterminated.
        size_t n = 0;
        while (n < sizeof r.module && r.module[n])
            ++n;
        *p++ = '[';
        p = Put(p, r.module, n);
        for (; n < 12; ++n)
            *p++ = ' ';
        *p++ = ']';
    }
    if (m_options & kColumnThread)
    {
        if (m_recordThread && r.threadId != m_columnThreadId)
            SetThreadColumn(r.threadId);
        p = Put(p, m_threadColumn, m_threadColumnLength);
    }
    if (m_options & kColumnLevel)
        p = Put(p, kLevelColumns[r.level <= 5 ? r.level : 6], kLevelColumnLength);
    if (p != start)
        *p++ = ' ';
    return p;
}

FormatBuffer* CLogFormat::Acquire(uint64_t needed)
{
    // The shared buffer serves when it is free: the worker releases each text
    // before the next record, so only a text still held keeps the count above 1.
    if (needed <= kSharedTextArea && m_shared && m_shared->refCount == 1)
    {
        m_shared->refCount = 2;
        return m_shared;
    }
    if (needed > kMaxTextArea)
        return nullptr;
    if (FormatBuffer* b = NewFormatBuffer(uint32_t(needed), false))
        return b;
    // The heap has nothing (or, at the process's end, its lock is held by an
    // ended thread): the exit path's own buffer, when it is set and free.
    if (m_spare && needed <= m_spareArea && m_spare->refCount == 1)
    {
        m_spare->refCount = 2;
        return m_spare;
    }
    return nullptr;
}

FormatBuffer* CLogFormat::Finish(FormatBuffer* b, char* end, uint64_t needed, uint32_t messageAt,
                                 const char** message)
{
    // The text and its NUL occupy [0, length]; every byte behind it up to the
    // end of the text area reads zero afterwards, as if the area had been
    // zeroed before rendering.
    const uint32_t length = uint32_t(end - b->text);
    const uint32_t used = length + 1;
    if (b == m_shared)
    {
        if (m_sharedDirty > used)
            memset(b->text + used, 0, m_sharedDirty - used);
        m_sharedDirty = used;
    }
    else if (b == m_spare)
    {
        if (m_spareDirty > used)
            memset(b->text + used, 0, m_spareDirty - used);
        m_spareDirty = used;
    }
    else if (needed > used)
        memset(b->text + used, 0, size_t(needed - used));
    b->text[length] = '\0';
    b->length = int32_t(length);
    if (message)
        *message = b->text + messageAt;
    return b;
}

FormatBuffer* CLogFormat::FormatRecord(const LogRecord* record, double* precise,
                                       const char** message)
{
    const double value = m_precise ? MeasurePreciseValue() : 0.0;
    if (precise)
        *precise = value;
    return RenderRecord(record, value, message);
}

uint32_t CLogFormat::RenderLineInto(const LogRecord& r, char* dest, uint32_t room)
{
    // The longest prefix and the NUL's byte count too: a text that fits here
    // fits whatever its columns turn out to be.
    if (m_json || r.kind != kRecordText || TextNeeded(r.payloadLength, kMaxColumns) > room)
        return 0;
    const double value = m_precise ? MeasurePreciseValue() : 0.0;
    char* p = PutPrefix(dest, r, value);
    // As RenderText: the message ends at its first NUL, or at the payload's end.
    p = Put(p, r.payload, shortbytes::FindNul(r.payload, r.payloadLength));
    p = PutLiteral(p, "\r\n");
    return uint32_t(p - dest);
}

inline FormatBuffer* CLogFormat::RenderText(const LogRecord& r, const char* prefix,
                                            uint32_t prefixLength, const char** message)
{
    const uint32_t n = r.payloadLength;
    const uint64_t needed = TextNeeded(n, prefixLength);
    FormatBuffer* b = Acquire(needed);
    if (!b)
        return nullptr;
    // The message ends at its first NUL, or at the payload's end without one.
    const uint32_t len = uint32_t(shortbytes::FindNul(r.payload, n));
    char* p = Put(b->text, prefix, prefixLength);
    p = Put(p, r.payload, len);
    p = PutLiteral(p, "\r\n");
    return Finish(b, p, needed, prefixLength, message);
}

inline FormatBuffer* CLogFormat::RenderDump(const LogRecord& r, const char* prefix,
                                            uint32_t prefixLength, const char** message)
{
    const uint32_t n = r.payloadLength;
    const SDumpLines d = CountDumpLines(n, m_lineLimit);
    const uint64_t needed = d.Needed(prefixLength);
    FormatBuffer* b = Acquire(needed);
    if (!b)
        return nullptr;
    const unsigned char* payload = reinterpret_cast<const unsigned char*>(r.payload);
    char* p = Put(b->text, prefix, prefixLength);
    const uint32_t dumpLines = uint32_t(d.dumpLines);
    const uint32_t fullLines = dumpLines < n / kBytesPerLine ? dumpLines : n / kBytesPerLine;
    uint32_t j = 0;
    for (; j < fullLines; ++j)
        p = PutFullLine(p, j * kBytesPerLine, payload + size_t(j) * kBytesPerLine);
    if (j < dumpLines)
        p = PutPartialLine(p, j * kBytesPerLine, payload + size_t(j) * kBytesPerLine,
                           n - j * kBytesPerLine);
    if (d.cut)
        p = PutOmissionLine(p, dumpLines * kBytesPerLine, d.lines);
    return Finish(b, p, needed, prefixLength, message);
}

FormatBuffer* CLogFormat::RenderRecord(const LogRecord* record, double preciseValue,
                                       const char** message)
{
    if (message)
        *message = nullptr;
    if (!record || (record->kind != kRecordText && record->kind != kRecordData))
        return nullptr;
    if (m_json)
        return RenderJson(*record, preciseValue, message);
    char prefix[kMaxPrefix];
    char* const end = PutPrefix(prefix, *record, preciseValue);
    if (record->kind == kRecordText)
        return RenderText(*record, prefix, uint32_t(end - prefix), message);
    // Data record: the header line joins the prefix.
    return RenderDump(*record, prefix, uint32_t(PutDumpHeader(end, *record) - prefix), message);
}

FormatBuffer* CLogFormat::RenderJson(const LogRecord& r, double preciseValue, const char** message)
{
    const bool precise = m_precise != 0;
    const uint64_t needed = CJsonLine::Needed(r, m_lineLimit, precise);
    FormatBuffer* b = Acquire(needed);
    if (!b)
        return nullptr;
    // The offset the clock's latest second carries, read again when the
    // records' minute changes (an offset changes on a minute's start only).
    const SYSTEMTIME& t = r.time;
    const uint32_t minute =
        ((uint32_t(t.wYear) * 13 + t.wMonth) * 32 + t.wDay) * 1440 + t.wHour * 60u + t.wMinute;
    if (minute != m_offsetMinute || !m_offsetKnown)
    {
        m_offsetKnown = CLocalClock::OffsetMinutes(&m_offset);
        m_offsetMinute = minute;
    }
    uint32_t messageAt = 0;
    char* end = CJsonLine::Put(b->text, r, m_offsetKnown ? &m_offset : nullptr, precise,
                               preciseValue, m_lineLimit, &messageAt);
    return Finish(b, end, needed, messageAt, message);
}

#include "CLogFormat.h"
#include <atomic>
#include <cstdio>
#include <cstring>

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
const uint32_t kMaxPreciseText = 47;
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
const uint32_t kLevelColumnLength = 17;

const char kHexLower[] = "0123456789abcdef";
const char kHexUpper[] = "0123456789ABCDEF";

// Process-wide precise clock: the frequency is read once, the base is
// restarted by every Prepare with precise time on.
std::atomic<long long> g_frequency(0);
std::atomic<bool> g_frequencyRead(false);
std::atomic<long long> g_preciseBase(0);
static_assert(std::atomic<long long>::is_always_lock_free, "64-bit atomics must be lock-free");

long long ReadFrequency()
{
    if (!g_frequencyRead.load(std::memory_order_acquire))
    {
        LARGE_INTEGER f;
        if (!QueryPerformanceFrequency(&f))
            f.QuadPart = 0;
        g_frequency.store(f.QuadPart, std::memory_order_relaxed);
        g_frequencyRead.store(true, std::memory_order_release);
    }
    return g_frequency.load(std::memory_order_relaxed);
}

long long ReadCounter()
{
    LARGE_INTEGER now;
    if (!QueryPerformanceCounter(&now))
        return 0;
    return now.QuadPart;
}

// The cells and the character column of one dump byte.
struct DumpTables
{
    char cell[256][3]; // two uppercase hex digits and a space
    char shown[256];   // the byte when printable in the C locale, else '.'
    DumpTables()
    {
        for (int b = 0; b < 256; ++b)
        {
            cell[b][0] = kHexUpper[b >> 4];
            cell[b][1] = kHexUpper[b & 15];
            cell[b][2] = ' ';
            shown[b] = (b >= 0x20 && b <= 0x7E) ? char(b) : '.';
        }
    }
};
const DumpTables kDump;

// printf "%0<width>u" of a non-negative value.
inline char* PutPadded(char* p, uint32_t v, int width)
{
    char tmp[12];
    int n = 0;
    do
    {
        tmp[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n < width)
        tmp[n++] = '0';
    while (n)
        *p++ = tmp[--n];
    return p;
}

// printf "%d".
inline char* PutSigned(char* p, int32_t v)
{
    uint32_t u = uint32_t(v);
    if (v < 0)
    {
        *p++ = '-';
        u = 0u - u;
    }
    return PutPadded(p, u, 1);
}

// printf "%08x".
inline char* PutHex8(char* p, uint32_t v)
{
    for (int i = 7; i >= 0; --i)
    {
        p[i] = kHexLower[v & 15];
        v >>= 4;
    }
    return p + 8;
}

inline char* Put(char* p, const char* s, size_t n)
{
    memcpy(p, s, n);
    return p + n;
}

// "YYYY-MM-DD hh:mm:ss:" of the %04d-%02d-%02d %02d:%02d:%02d: format.
char* PutDateToSecond(char* p, const SYSTEMTIME& t)
{
    p = PutPadded(p, t.wYear, 4);
    *p++ = '-';
    p = PutPadded(p, t.wMonth, 2);
    *p++ = '-';
    p = PutPadded(p, t.wDay, 2);
    *p++ = ' ';
    p = PutPadded(p, t.wHour, 2);
    *p++ = ':';
    p = PutPadded(p, t.wMinute, 2);
    *p++ = ':';
    p = PutPadded(p, t.wSecond, 2);
    *p++ = ':';
    return p;
}

// printf "%llu".
inline char* PutUnsigned64(char* p, unsigned long long v)
{
    char tmp[20];
    int n = 0;
    do
    {
        tmp[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n)
        *p++ = tmp[--n];
    return p;
}

// A 128-bit unsigned integer, just enough for m * 10^6 of a 53-bit m.
struct Wide
{
    unsigned long long hi, lo;
    bool Bit(unsigned i) const { return i < 64 ? (lo >> i) & 1 : (hi >> (i - 64)) & 1; }
    // Whether any bit below bit i is set.
    bool AnyBelow(unsigned i) const
    {
        if (i <= 64)
            return i != 0 && (lo & (~0ull >> (64 - i))) != 0;
        return lo != 0 || (hi & (~0ull >> (128 - i))) != 0;
    }
    unsigned long long Shifted(unsigned s) const // s from 1 to 127; result must fit
    {
        return s >= 64 ? hi >> (s - 64) : (lo >> s) | (hi << (64 - s));
    }
};

// "%.6f" of a finite |value| below 2^40, rounded from the exact binary value
// with ties to even as the C runtime's printf does. False outside that range.
bool PutFixed6(char*& out, double value)
{
    unsigned long long bits;
    memcpy(&bits, &value, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const unsigned exponent = unsigned(bits >> 52) & 0x7FF;
    unsigned long long m = bits & ((1ull << 52) - 1);
    if (exponent >= 1023 + 40)
        return false; // 2^40 or more, infinity, NaN
    // value = m * 2^-s with s of at least 13 here.
    unsigned s;
    if (exponent == 0)
        s = 1074;
    else
    {
        m |= 1ull << 52;
        s = 1075 - exponent;
    }
    // q = value * 10^6 rounded to an integer, from P = m * 10^6 < 2^73.
    unsigned long long q = 0;
    if (s <= 100) // otherwise P lies below half of 2^s and q stays 0
    {
        const unsigned long long a = (m >> 32) * 1000000ull; // below 2^41
        const unsigned long long b = (m & 0xFFFFFFFFull) * 1000000ull;
        Wide P;
        P.lo = b + (a << 32);
        P.hi = (a >> 32) + (P.lo < b ? 1 : 0);
        q = P.Shifted(s);
        if (P.Bit(s - 1) && (P.AnyBelow(s - 1) || (q & 1)))
            ++q;
    }
    char* p = out;
    if (negative)
        *p++ = '-';
    p = PutUnsigned64(p, q / 1000000ull);
    *p++ = '.';
    p = PutPadded(p, uint32_t(q % 1000000ull), 6);
    out = p;
    return true;
}

// "%03.6f" of value, at most kMaxPreciseText characters.
char* PutPrecise(char* p, double value)
{
    // Every value of a precise clock below 34 years takes the fast path.
    if (PutFixed6(p, value))
        return p;
    char tmp[kMaxPreciseText + 1];
    int n = snprintf(tmp, sizeof tmp, "%03.6f", value);
    if (n < 0)
        n = 0;
    if (n > int(kMaxPreciseText))
        n = int(kMaxPreciseText);
    return Put(p, tmp, size_t(n));
}

// One full dump line of the 16 bytes at data, offset off.
inline char* PutFullLine(char* p, uint32_t off, const unsigned char* data)
{
    p = PutHex8(p, off);
    p[0] = 'h';
    p[1] = ':';
    p[2] = ' ';
    p += 3;
    for (uint32_t i = 0; i < kBytesPerLine; ++i)
    {
        memcpy(p, kDump.cell[data[i]], 3);
        p += 3;
    }
    p[0] = ':';
    p[1] = ' ';
    p += 2;
    for (uint32_t i = 0; i < kBytesPerLine; ++i)
        p[i] = kDump.shown[data[i]];
    p += kBytesPerLine;
    p[0] = '\r';
    p[1] = '\n';
    return p + 2;
}

// The last line of a dump, count (1 to 15) bytes, blanks for the rest.
char* PutPartialLine(char* p, uint32_t off, const unsigned char* data, uint32_t count)
{
    p = PutHex8(p, off);
    p = Put(p, "h: ", 3);
    for (uint32_t i = 0; i < kBytesPerLine; ++i)
        p = Put(p, i < count ? kDump.cell[data[i]] : "   ", 3);
    p = Put(p, ": ", 2);
    for (uint32_t i = 0; i < kBytesPerLine; ++i)
        *p++ = i < count ? kDump.shown[data[i]] : ' ';
    return Put(p, "\r\n", 2);
}
} // namespace

CLogFormat::CLogFormat()
    : m_threadId(0), m_options(0), m_shared(nullptr), m_precise(0), m_lineLimit(kDefaultLineLimit),
      m_sharedDirty(0), m_threadColumnLength(0), m_cachedSecond(), m_cachedValid(false),
      m_cachedTimeLength(0), m_recordThread(false), m_columnThreadId(0)
{
    CopyModuleName(m_module, kDefaultModule, kDefaultModule);
    for (int d = 0; d < 4; ++d)
        m_markerLengths[d] = int32_t(strlen(kDirectionMarkers[d]) + 1);
    m_threadColumnLength = uint32_t(snprintf(m_threadColumn, sizeof m_threadColumn, "[%08d]", 0));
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
    m_columnThreadId = m_threadId;
    // Printed as printf prints an int, so an id above 0x7FFFFFFF shows negative.
    m_threadColumnLength = uint32_t(
        snprintf(m_threadColumn, sizeof m_threadColumn, "[%08d]", static_cast<int>(m_threadId)));
    if (preciseTime)
    {
        ReadFrequency();
        g_preciseBase.store(ReadCounter(), std::memory_order_release);
    }
}

double CLogFormat::MeasurePreciseValue()
{
    const long long frequency = ReadFrequency();
    const long long now = ReadCounter();
    if (frequency <= 0)
        return 0.0;
    const long long base = g_preciseBase.load(std::memory_order_acquire);
    return double(now - base) * 1000.0 / double(frequency);
}

bool CLogFormat::CanRender(uint32_t kind, uint32_t payloadLength) const
{
    uint64_t needed;
    if (kind == kRecordText)
        needed = uint64_t(payloadLength) + kMaxColumns + 3;
    else if (kind == kRecordData)
    {
        const uint64_t lines = (uint64_t(payloadLength) + kBytesPerLine - 1) / kBytesPerLine;
        const uint64_t limit = m_lineLimit > 0 ? uint64_t(m_lineLimit) : 0;
        const uint64_t printed = (limit != 0 && lines > limit) ? limit + 1 : lines;
        needed = printed * kDumpLine + kMaxPrefix;
    }
    else
        return false;
    return needed <= kMaxTextArea;
}

LogRecord* CLogFormat::BuildTextRecord(const char* text, unsigned level, const SYSTEMTIME* time,
                                       unsigned direction, const char* module) const
{
    return ::BuildTextRecord(Origin(), text, level, time, direction, module);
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
    p = PutPadded(p, record.time.wMilliseconds, 3);
    if (precise)
    {
        *p++ = '(';
        p = PutPrecise(p, value);
        *p++ = ')';
    }
    // A bounded print into 64 bytes: at most 63 characters and the NUL.
    size_t n = size_t(p - tmp);
    if (n > 63)
        n = 63;
    memcpy(out, tmp, n);
    memset(out + n, 0, 64 - n);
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
    p = PutPadded(p, t.wMilliseconds, 3);
    if (m_precise)
    {
        *p++ = '(';
        p = PutPrecise(p, preciseValue);
        *p++ = ')';
    }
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
        {
            m_columnThreadId = r.threadId;
            m_threadColumnLength = uint32_t(snprintf(m_threadColumn, sizeof m_threadColumn,
                                                     "[%08d]", static_cast<int>(r.threadId)));
        }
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
        InterlockedIncrement(&m_shared->refCount);
        return m_shared;
    }
    if (needed > kMaxTextArea)
        return nullptr;
    return NewFormatBuffer(uint32_t(needed), false);
}

void CLogFormat::Finish(FormatBuffer* b, uint32_t length, uint64_t needed)
{
    // The text and its NUL occupy [0, length]; every byte behind it up to the
    // end of the text area reads zero afterwards, as if the area had been
    // zeroed before rendering.
    const uint32_t used = length + 1;
    if (b == m_shared)
    {
        if (m_sharedDirty > used)
            memset(b->text + used, 0, m_sharedDirty - used);
        m_sharedDirty = used;
    }
    else if (needed > used)
        memset(b->text + used, 0, size_t(needed - used));
    b->text[length] = '\0';
    b->length = int32_t(length);
}

FormatBuffer* CLogFormat::FormatRecord(const LogRecord* record, double* precise,
                                       const char** message)
{
    const double value = m_precise ? MeasurePreciseValue() : 0.0;
    if (precise)
        *precise = value;
    return RenderRecord(record, value, message);
}

FormatBuffer* CLogFormat::RenderRecord(const LogRecord* record, double preciseValue,
                                       const char** message)
{
    if (message)
        *message = nullptr;
    if (!record || (record->kind != kRecordText && record->kind != kRecordData))
        return nullptr;
    const LogRecord& r = *record;
    char prefix[kMaxPrefix];
    char* pe = PutPrefix(prefix, r, preciseValue);
    const unsigned char* payload = reinterpret_cast<const unsigned char*>(r.payload);
    const uint32_t n = r.payloadLength;

    if (r.kind == kRecordText)
    {
        const uint32_t P = uint32_t(pe - prefix);
        const uint64_t needed = uint64_t(n) + P + 3;
        FormatBuffer* b = Acquire(needed);
        if (!b)
            return nullptr;
        // The message ends at its first NUL, or at the payload's end without one.
        const void* nul = memchr(payload, 0, n);
        const uint32_t len = nul ? uint32_t(static_cast<const unsigned char*>(nul) - payload) : n;
        char* p = Put(b->text, prefix, P);
        p = Put(p, r.payload, len);
        p[0] = '\r';
        p[1] = '\n';
        p += 2;
        Finish(b, uint32_t(p - b->text), needed);
        if (message)
            *message = b->text + P;
        return b;
    }

    // Data record: the header line joins the prefix.
    const char* label = r.direction <= 3 ? kDirectionMarkers[r.direction] : kUnknownDirection;
    pe = Put(pe, label, strlen(label));
    *pe++ = ' ';
    pe = PutSigned(pe, int32_t(n));
    pe = Put(pe, "(0x", 3);
    pe = PutHex8(pe, n);
    *pe++ = ')';
    if (r.total != -1)
    {
        *pe++ = '/';
        pe = PutSigned(pe, r.total);
        pe = Put(pe, "(0x", 3);
        pe = PutHex8(pe, uint32_t(r.total));
        *pe++ = ')';
    }
    pe = Put(pe, " Bytes\r\n", 8);
    const uint32_t P = uint32_t(pe - prefix);

    const uint64_t lines = (uint64_t(n) + kBytesPerLine - 1) / kBytesPerLine;
    const uint64_t limit = m_lineLimit > 0 ? uint64_t(m_lineLimit) : 0; // negative: never cut
    const bool cut = limit != 0 && lines > limit;
    const uint64_t printed = cut ? limit + 1 : lines;
    const uint64_t needed = printed * kDumpLine + P;
    FormatBuffer* b = Acquire(needed);
    if (!b)
        return nullptr;
    char* p = Put(b->text, prefix, P);
    const uint32_t dumpLines = uint32_t(cut ? limit : lines);
    const uint32_t fullLines = dumpLines < n / kBytesPerLine ? dumpLines : n / kBytesPerLine;
    uint32_t j = 0;
    for (; j < fullLines; ++j)
        p = PutFullLine(p, j * kBytesPerLine, payload + size_t(j) * kBytesPerLine);
    if (j < dumpLines)
        p = PutPartialLine(p, j * kBytesPerLine, payload + size_t(j) * kBytesPerLine,
                           n - j * kBytesPerLine);
    if (cut)
    {
        p = PutHex8(p, dumpLines * kBytesPerLine);
        p = Put(p, "h: ...total ", 12);
        p = PutSigned(p, int32_t(lines));
        p = Put(p, " lines, left is omitted ...\r\n", 29);
    }
    Finish(b, uint32_t(p - b->text), needed);
    if (message)
        *message = b->text + P;
    return b;
}

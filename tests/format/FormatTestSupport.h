// Helpers of the formatter tests: records and rendered texts that release
// themselves, a fixed local time, and a plain printf rendering to compare with.
#pragma once
#include "CLogFormat.h"
#include "RecordPtr.h"
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Returns a buffer through its own release function instead of delete, so the same pointer type
// serves the shared buffer and one-off buffers.
struct BufferDeleter
{
    void operator()(FormatBuffer* b) const
    {
        if (b)
            b->release(b);
    }
};
typedef std::unique_ptr<FormatBuffer, BufferDeleter> BufferPtr;

// Fields are cut to 16 bits and not checked against the calendar, which lets the random test build
// impossible dates.
inline SYSTEMTIME MakeTime(int y, int mo, int d, int h, int mi, int s, int ms)
{
    SYSTEMTIME t = {};
    t.wYear = WORD(y);
    t.wMonth = WORD(mo);
    // Tuesday, which is right for the example date. Other dates get it as well, and
    // ReferenceRender never prints it.
    t.wDayOfWeek = 2;
    t.wDay = WORD(d);
    t.wHour = WORD(h);
    t.wMinute = WORD(mi);
    t.wSecond = WORD(s);
    t.wMilliseconds = WORD(ms);
    return t;
}

// 2024-03-05 14:07:09.042, the time of the worked examples.
inline SYSTEMTIME ExampleTime()
{
    return MakeTime(2024, 3, 5, 14, 7, 9, 42);
}

// Goes by the stored length rather than the terminator, so a NUL inside the text would stay
// visible to a comparison.
inline std::string TextOf(const FormatBuffer* b)
{
    return std::string(b->text, b->length);
}

// Holds at most 511 characters: a longer result is cut, and a formatting error gives an empty
// string. It is meant for single columns and header lines.
inline std::string Printf(const char* format, ...)
{
    char buf[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, so it must be limited to what the
    // buffer really holds.
    return std::string(buf, n < 0 ? 0 : (n < int(sizeof buf) ? n : int(sizeof buf) - 1));
}

// The record rendered literally with printf formats, one call per column and
// dump line; what CLogFormat's own digit code has to reproduce byte for byte.
inline std::string ReferenceRender(const LogRecord& r, uint32_t options, bool precise, double value,
                                   uint32_t threadId, int32_t lineLimit)
{
    static const char* const levels[] = {"0 - None",        "1 - Error", "2 - Warning",
                                         "3 - Information", "4 - Data",  "5 - Verbose"};
    static const char* const markers[] = {" ", "<--", "-->", "<<-"};
    const SYSTEMTIME& t = r.time;
    std::string s;
    // The width 3 in %03.6f has no effect, as six decimals already take at least eight characters.
    if (options & 0x8)
        s += precise ? Printf("[%04d-%02d-%02d %02d:%02d:%02d:%03d(%03.6f)]", t.wYear, t.wMonth,
                              t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, value)
                     : Printf("[%04d-%02d-%02d %02d:%02d:%02d:%03d]", t.wYear, t.wMonth, t.wDay,
                              t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    if (options & 0x1)
        s += Printf("[%-12s]", r.module);
    if (options & 0x2)
        s += Printf("[%08d]", int(threadId));
    if (options & 0x4)
        s += Printf("[%-15s]", r.level <= 5 ? levels[r.level] : "x - Unknown");
    // The separating blank appears only when at least one column was written.
    if (!s.empty())
        s += ' ';
    // Text payloads are appended directly because they can exceed Printf's buffer.
    if (r.kind == 0)
        return s + std::string(r.payload) + "\r\n";
    const uint32_t n = r.payloadLength;
    const char* label = r.direction <= 3 ? markers[r.direction] : "???";
    s += r.total == -1 ? Printf("%s %d(0x%08x) Bytes\r\n", label, int(n), n)
                       : Printf("%s %d(0x%08x)/%d(0x%08x) Bytes\r\n", label, int(n), n, r.total,
                                unsigned(r.total));
    // Rounds up to whole lines: 0 bytes give 0, 16 give 1 and 17 give 2.
    const uint32_t lines = (n + 15) / 16;
    const uint32_t limit = lineLimit > 0 ? uint32_t(lineLimit) : 0;
    // A dump that exactly fills the limit is not cut.
    const bool cut = limit && lines > limit;
    const uint32_t dumpLines = cut ? limit : lines;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(r.payload);
    for (uint32_t j = 0; j < dumpLines; ++j)
    {
        // A full line takes 79 characters. It is not terminated at the end, so it is appended by
        // its counted length.
        char line[80];
        int o = snprintf(line, sizeof line, "%08xh: ", j * 16);
        for (uint32_t i = 0; i < 16; ++i)
        {
            const uint32_t k = j * 16 + i;
            // Missing bytes of the last line become three blanks, which keeps the character column
            // aligned.
            o += k < n ? snprintf(line + o, sizeof line - o, "%02X ", p[k])
                       : snprintf(line + o, sizeof line - o, "   ");
        }
        o += snprintf(line + o, sizeof line - o, ": ");
        for (uint32_t i = 0; i < 16; ++i)
        {
            const uint32_t k = j * 16 + i;
            // The unsigned bytes keep the argument within the range isprint accepts.
            line[o++] = k < n ? (isprint(p[k]) ? char(p[k]) : '.') : ' ';
        }
        line[o++] = '\r';
        line[o++] = '\n';
        s.append(line, o);
    }
    // The offset is that of the first omitted line, while the count covers all lines: 48 bytes
    // with limit 2 give 00000020h and 3.
    if (cut)
        s += Printf("%08xh: ", dumpLines * 16) +
             Printf("...total %d lines, left is omitted ...\r\n", int(lines));
    return s;
}

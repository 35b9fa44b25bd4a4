/*
 * Turns a record into one JSON line in two steps: Needed gives the caller a size to allocate, and
 * Put then writes forward through a moving pointer without checking the room left. The two must
 * therefore see the same record, line limit and precise flag, and both take a dump's length from
 * ShownBytes and a text's end from FindNul. CLogFormat::RenderJson calls them in that order,
 * acquiring the buffer in between.
 */
#include "CJsonLine.h"
#include "DigitText.h"
#include "FormatBuffer.h"
#include "ShortBytes.h"
#include "Utf8Text.h"
#include <cmath>
#include <cstring>

using namespace digittext;

namespace
{
const uint32_t kBytesPerLine = 16;

// Everything but the text or data value: keys, time with offset, numbers,
// the module escaped (at most 12 bytes, 6 each), the lengths of a dump.
const uint64_t kFixedPart = 512;

// The module field: at most 12 bytes, up to the first NUL.
size_t ModuleLength(const LogRecord& r)
{
    // The size test comes first, so a name that fills the field without a NUL is not read past its
    // end.
    size_t n = 0;
    while (n < sizeof r.module && r.module[n])
        ++n;
    return n;
}

char* PutUnsigned(char* p, uint32_t v)
{
    return PutUnsigned64(p, v);
}

// "YYYY-MM-DDThh:mm:ss.mmm" and "+hh:mm" / "-hh:mm" when the offset is known.
char* PutTime(char* p, const SYSTEMTIME& t, const int32_t* offsetMinutes)
{
    p = PutDateAndTime(p, t, 'T');
    *p++ = '.';
    p = PutPadded(p, t.wMilliseconds, 3);
    if (offsetMinutes)
    {
        // The sign goes out first, so that the division and remainder work on a magnitude: -330
        // gives "-05:30".
        int32_t m = *offsetMinutes;
        *p++ = m < 0 ? '-' : '+';
        if (m < 0)
            m = -m;
        // Capped at 99:59 to keep the hours at two digits.
        if (m > 99 * 60 + 59)
            m = 99 * 60 + 59;
        p = PutPadded(p, uint32_t(m / 60), 2);
        *p++ = ':';
        p = PutPadded(p, uint32_t(m % 60), 2);
    }
    return p;
}
} // namespace

const char* CJsonLine::LevelName(unsigned level)
{
    static const char* const kNames[7] = {"None", "Error",   "Warning", "Information",
                                          "Data", "Verbose", "Unknown"};
    return kNames[level <= 5 ? level : 6];
}

uint32_t CJsonLine::ShownBytes(uint32_t length, int32_t lineLimit)
{
    if (lineLimit <= 0)
        return length;
    // Multiplied in 64 bits, since a limit of 0x10000000 lines would wrap to 0 in 32. With a limit
    // of 2, 40 bytes are cut to 32 and 20 stay 20.
    const uint64_t most = uint64_t(lineLimit) * kBytesPerLine;
    return most < length ? uint32_t(most) : length;
}

uint64_t CJsonLine::Needed(const LogRecord& r, int32_t lineLimit, bool precise)
{
    const uint64_t fixed = kFixedPart + (precise ? kMaxPreciseText : 0) + 3;
    if (r.kind == kRecordData)
        return fixed + uint64_t(ShownBytes(r.payloadLength, lineLimit)) * 2;
    // Escaped, a byte takes at most 6: while that bound fits the formatter's
    // shared buffer it serves, and only longer texts are measured exactly.
    const size_t n = shortbytes::FindNul(r.payload, r.payloadLength);
    if (fixed + 6 * uint64_t(n) <= kSharedTextArea)
        return fixed + 6 * uint64_t(n);
    // Acquire refuses sizes above kMaxTextArea, so the sixfold bound could turn away a long text
    // that fits once measured.
    return fixed + utf8text::JsonLength(r.payload, n);
}

char* CJsonLine::Put(char* p, const LogRecord& r, const int32_t* offsetMinutes, bool precise,
                     double preciseValue, int32_t lineLimit, uint32_t* messageAt)
{
    char* const start = p;
    p = PutLiteral(p, "{\"time\":\"");
    p = PutTime(p, r.time, offsetMinutes);
    p = PutLiteral(p, "\",\"level\":");
    p = PutUnsigned(p, r.level);
    p = PutLiteral(p, ",\"level_name\":\"");
    const char* name = LevelName(r.level);
    p = digittext::Put(p, name, strlen(name));
    p = PutLiteral(p, "\",\"module\":\"");
    p = utf8text::PutJson(p, r.module, ModuleLength(r));
    p = PutLiteral(p, "\",\"thread\":");
    p = PutUnsigned(p, r.threadId);
    if (precise)
    {
        // A JSON number: no NaN, no infinity.
        p = PutLiteral(p, ",\"precise\":");
        // A value JSON cannot express becomes 0, which keeps the key and a line that still parses.
        if (std::isfinite(preciseValue))
            p = PutPrecise(p, preciseValue);
        else
            *p++ = '0';
    }
    if (r.kind == kRecordData)
    {
        p = PutLiteral(p, ",\"data\":\"");
        *messageAt = uint32_t(p - start);
        const uint32_t shown = ShownBytes(r.payloadLength, lineLimit);
        const unsigned char* data = reinterpret_cast<const unsigned char*>(r.payload);
        for (uint32_t i = 0; i < shown; ++i)
        {
            *p++ = kHexLower[data[i] >> 4];
            *p++ = kHexLower[data[i] & 15];
        }
        p = PutLiteral(p, "\",\"length\":");
        p = PutUnsigned(p, r.payloadLength);
        // "length" is the whole payload, and "shown" appears just for a cut dump: 40 bytes under a
        // limit of 2 give 40 and 32.
        if (shown != r.payloadLength)
        {
            p = PutLiteral(p, ",\"shown\":");
            p = PutUnsigned(p, shown);
        }
        // A total of -1 stands for none, as in the text form's dump header.
        if (r.total != -1)
        {
            p = PutLiteral(p, ",\"total\":");
            p = PutSigned(p, r.total);
        }
        p = PutLiteral(p, ",\"direction\":");
        p = PutUnsigned(p, r.direction);
    }
    else
    {
        p = PutLiteral(p, ",\"text\":\"");
        *messageAt = uint32_t(p - start);
        p = utf8text::PutJson(p, r.payload, shortbytes::FindNul(r.payload, r.payloadLength));
        *p++ = '"';
    }
    // The NUL that Needed counted is left for CLogFormat::Finish to write.
    return PutLiteral(p, "}\r\n");
}

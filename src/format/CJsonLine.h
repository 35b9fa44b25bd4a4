// CJsonLine writes one record as one JSON object and CR LF (RFC 8259 text,
// UTF-8): time with its UTC offset, level and its name, module, thread, the
// precise value when on, then the text, or a dump as hex with its lengths.
// No state and no lock: CLogFormat calls it on its rendering thread.
#pragma once
#include "LogRecord.h"
#include <cstdint>

class CJsonLine
{
public:
    // Bytes Put writes for record, its NUL included (an upper bound).
    // lineLimit: the text form's dump line limit (0 or negative: never cut);
    // a dump keeps the bytes of that many 16-byte lines.
    [[nodiscard]] static uint64_t Needed(const LogRecord& record, int32_t lineLimit, bool precise);

    // Writes the line at out (room for Needed bytes) without its NUL and
    // returns its end. offsetMinutes null: the time has no offset. *messageAt
    // gets where the value of "text" or "data" starts.
    static char* Put(char* out, const LogRecord& record, const int32_t* offsetMinutes, bool precise,
                     double preciseValue, int32_t lineLimit, uint32_t* messageAt);

    // The name "level_name" gives a level: "None" to "Verbose", "Unknown" above 5.
    [[nodiscard]] static const char* LevelName(unsigned level);

private:
    // The dump bytes shown under lineLimit.
    static uint32_t ShownBytes(uint32_t length, int32_t lineLimit);
};

#include "pipeline/CLocalClock.h"
#include <cstdint>

namespace
{
const uint64_t kTicksPerSecond = 10000000; // FILETIME ticks of 100 ns
const uint64_t kTicksPerMs = 10000;

struct SecondCache
{
    uint64_t utcFrom; // the cached values hold for UTC times in [utcFrom, utcUntil)
    uint64_t utcUntil;
    uint64_t localStart; // local FILETIME of the start of the cached second
    SYSTEMTIME fields;   // that second, milliseconds 0
};

thread_local SecondCache t_cache = {0, 0, 0, {}};

uint64_t ToTicks(const FILETIME& ft)
{
    return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME ToFileTime(uint64_t t)
{
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(t);
    ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
    return ft;
}
} // namespace

void CLocalClock::Now(SYSTEMTIME* out)
{
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    const uint64_t utc = ToTicks(ft);
    SecondCache& c = t_cache;
    if (utc < c.utcFrom || utc >= c.utcUntil)
    {
        // A new second (or a clock step): take the bias afresh, at most once a
        // second per thread, and split the second into its fields.
        FILETIME localFt;
        if (!FileTimeToLocalFileTime(&ft, &localFt))
        {
            GetLocalTime(out);
            return;
        }
        const uint64_t local = ToTicks(localFt);
        const uint64_t intoSecond = local % kTicksPerSecond;
        const FILETIME startFt = ToFileTime(local - intoSecond);
        if (!FileTimeToSystemTime(&startFt, &c.fields))
        {
            c.utcUntil = 0;
            GetLocalTime(out);
            return;
        }
        c.localStart = local - intoSecond;
        c.utcFrom = utc - intoSecond;
        c.utcUntil = c.utcFrom + kTicksPerSecond;
    }
    *out = c.fields;
    out->wMilliseconds = static_cast<WORD>((utc - c.utcFrom) / kTicksPerMs);
}

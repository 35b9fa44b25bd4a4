#include "CLocalClock.h"
#include <atomic>
#include <cstdint>
#include <cstring>

namespace
{
const uint64_t kTicksPerSecond = 10000000; // FILETIME ticks of 100 ns
const uint64_t kTicksPerMs = 10000;

// The local second last seen by any thread: its fields hold for UTC times in
// [from, until). Published under a sequence number (odd while it is being
// written), so readers take no lock and never see a half-written second. The
// library keeps no per-thread state: a thread-local cache would make the C
// runtime keep per-thread blocks and handles that outlive an unloaded DLL.
// Every logging call reads these words and one thread a second writes them:
// they have a cache line of their own, so that words other threads write
// often do not take it from the readers again and again.
struct alignas(64) SSharedSecond
{
    std::atomic<uint32_t> sequence;
    std::atomic<uint64_t> from;
    std::atomic<uint64_t> until;
    std::atomic<uint64_t> fields[2]; // the SYSTEMTIME of the second, milliseconds 0
    std::atomic<int32_t> offsetSeconds;
};
SSharedSecond g_second = {{0}, {0}, {0}, {{0}, {0}}, {0}};
static_assert(sizeof(SYSTEMTIME) == sizeof(g_second.fields), "SYSTEMTIME is 16 bytes");
static_assert(sizeof(SSharedSecond) == 64, "the shared second fills one cache line");
static_assert(std::atomic<uint64_t>::is_always_lock_free, "64-bit atomics must be lock-free");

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

// The published second, when utc lies in it.
bool ReadCached(uint64_t utc, SYSTEMTIME* out, uint64_t* from)
{
    const uint32_t before = g_second.sequence.load(std::memory_order_acquire);
    if (before & 1)
        return false;
    const uint64_t f = g_second.from.load(std::memory_order_relaxed);
    const uint64_t u = g_second.until.load(std::memory_order_relaxed);
    uint64_t fields[2] = {g_second.fields[0].load(std::memory_order_relaxed),
                          g_second.fields[1].load(std::memory_order_relaxed)};
    std::atomic_thread_fence(std::memory_order_acquire);
    if (g_second.sequence.load(std::memory_order_relaxed) != before || utc < f || utc >= u)
        return false;
    memcpy(out, fields, sizeof fields);
    *from = f;
    return true;
}

// Publishes a second unless another thread is publishing one right now.
void Publish(uint64_t from, const SYSTEMTIME& fields)
{
    uint32_t sequence = g_second.sequence.load(std::memory_order_relaxed);
    if ((sequence & 1) || !g_second.sequence.compare_exchange_strong(sequence, sequence + 1,
                                                                     std::memory_order_relaxed))
        return;
    // The odd number is visible before any of the new values.
    std::atomic_thread_fence(std::memory_order_release);
    uint64_t words[2];
    memcpy(words, &fields, sizeof words);
    g_second.from.store(from, std::memory_order_relaxed);
    g_second.until.store(from + kTicksPerSecond, std::memory_order_relaxed);
    g_second.fields[0].store(words[0], std::memory_order_relaxed);
    g_second.fields[1].store(words[1], std::memory_order_relaxed);
    g_second.sequence.store(sequence + 2, std::memory_order_release);
}
} // namespace

void CLocalClock::Now(SYSTEMTIME* out)
{
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    AtUtc(ToTicks(ft) + uint64_t(int64_t(OffsetSeconds()) * int64_t(kTicksPerSecond)), out);
}

int CLocalClock::OffsetSeconds()
{
    return g_second.offsetSeconds.load(std::memory_order_relaxed);
}

void CLocalClock::AtUtc(uint64_t utc, SYSTEMTIME* out)
{
    const uint64_t from = SecondOf(utc, out);
    if (from)
        out->wMilliseconds = static_cast<WORD>((utc - from) / kTicksPerMs);
}

uint64_t CLocalClock::SecondOf(uint64_t utc, SYSTEMTIME* fields)
{
    uint64_t from = 0;
    if (ReadCached(utc, fields, &from))
        return from;
    // A new second (or a clock step): take the bias afresh and split the
    // second into its fields, then share it with the other threads.
    const FILETIME ft = ToFileTime(utc);
    FILETIME localFt;
    if (!FileTimeToLocalFileTime(&ft, &localFt))
    {
        GetLocalTime(fields);
        return 0;
    }
    const uint64_t local = ToTicks(localFt);
    const uint64_t intoSecond = local % kTicksPerSecond;
    const FILETIME startFt = ToFileTime(local - intoSecond);
    if (!FileTimeToSystemTime(&startFt, fields))
    {
        GetLocalTime(fields);
        return 0;
    }
    from = utc - intoSecond;
    Publish(from, *fields);
    return from;
}

bool CLocalClock::OffsetMinutes(int32_t* minutesEast)
{
    const uint64_t kTicksPerMinute = 60 * kTicksPerSecond;
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const uint32_t before = g_second.sequence.load(std::memory_order_acquire);
        if (before & 1)
            continue;
        const uint64_t from = g_second.from.load(std::memory_order_relaxed);
        uint64_t fields[2] = {g_second.fields[0].load(std::memory_order_relaxed),
                              g_second.fields[1].load(std::memory_order_relaxed)};
        std::atomic_thread_fence(std::memory_order_acquire);
        if (g_second.sequence.load(std::memory_order_relaxed) != before)
            continue;
        if (!from)
            return false; // nothing published yet
        SYSTEMTIME local;
        memcpy(&local, fields, sizeof fields);
        FILETIME localFt;
        // A plain computation from the fields: no time-zone lookup.
        if (!SystemTimeToFileTime(&local, &localFt))
            return false;
        // from is the UTC start of that second; the local one is whole too.
        const int64_t diff = int64_t(ToTicks(localFt)) - int64_t(from);
        const int64_t half = int64_t(kTicksPerMinute / 2);
        *minutesEast = int32_t((diff + (diff < 0 ? -half : half)) / int64_t(kTicksPerMinute));
        return true;
    }
    return false;
}

void CLocalClock::SetOffsetSeconds(int seconds)
{
    g_second.offsetSeconds.store(seconds, std::memory_order_relaxed);
}

bool CLocalClock::IsCalendarDate(unsigned year, unsigned month, unsigned day)
{
    static const unsigned kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1])
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month != 2 || day < 29 || leap;
}

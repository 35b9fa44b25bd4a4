#include "CTickClock.h"
#include "CLocalClock.h"
#include <atomic>
#include <cpuid.h>
#include <cstring>
#include <x86intrin.h>

void (*CTickClock::s_stopHook)(int) = nullptr;

// The renewal's way to the tests' stop hook.
struct SRenewal
{
    static void ReachStopPoint(int point)
    {
        if (CTickClock::s_stopHook)
            CTickClock::s_stopHook(point);
    }
};

namespace
{
const uint64_t kTicksPerSecond = 10000000; // FILETIME ticks of 100 ns
// The first rate is measured over this much of the system clock.
const uint64_t kCalibrationTicks = 20000; // 2 ms
// Rates outside this range are no counter of this kind: calls stop stamping.
const double kLowestRate = 1e8, kHighestRate = 2e10;
// A rate measured over a second that differs more than this from the one in
// use spans a step of the system clock: the rate in use stays.
const double kRateTolerance = 0.01;
// Reads of the base pair while another thread renews it, before giving up;
// after this many reads in a row gave up (a renewing thread that ended in
// the middle, as at the process's end), one read each.
const unsigned kReadTries = 64;
const uint32_t kFailedReadsBeforeOneTry = 16;

enum : LONG
{
    kUnknown = 0,
    kCounter = 1,
    kSystem = 2,
};
std::atomic<LONG> g_mode(kUnknown);
std::atomic<LONG> g_outOfStep(0); // CheckProcessors found the counters out of step
std::atomic<LONG> g_checked(0);   // CheckProcessors has run (or runs now)
std::atomic<LONG> g_implausible(0);     // a calibration found no usable rate
std::atomic<uint32_t> g_failedReads(0); // reads of the base in a row that gave up

// The base pair: the counter and the system time read together, and the
// counter's rate. Written by the one thread whose compare-and-swap made the
// sequence odd; read by every resolving thread, which retries while it is odd.
struct alignas(64) SBase
{
    std::atomic<uint32_t> sequence;
    std::atomic<uint64_t> counter;
    std::atomic<uint64_t> utc;  // FILETIME ticks
    std::atomic<uint64_t> rate; // counter ticks per second, a double's bits
};
SBase g_base = {{0}, {0}, {0}, {0}};
static_assert(sizeof(SBase) == 64, "the base pair fills one cache line");

struct SPair
{
    uint64_t counter;
    uint64_t utc;
    double rate;
};

bool CounterIsInvariant()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0x80000000u, &a, &b, &c, &d) || a < 0x80000007u)
        return false;
    if (!__get_cpuid(0x80000007u, &a, &b, &c, &d))
        return false;
    return (d >> 8) & 1; // the counter runs at one rate in every power state
}

LONG Mode()
{
    LONG mode = g_mode.load(std::memory_order_relaxed);
    if (mode != kUnknown)
        return mode;
    const LONG found =
        CounterIsInvariant() && !g_implausible.load() && !g_outOfStep.load() ? kCounter : kSystem;
    g_mode.compare_exchange_strong(mode, found);
    return g_mode.load(std::memory_order_relaxed);
}

double RateOf(uint64_t bits)
{
    double rate;
    memcpy(&rate, &bits, sizeof rate);
    return rate;
}

uint64_t BitsOf(double rate)
{
    uint64_t bits;
    memcpy(&bits, &rate, sizeof bits);
    return bits;
}

// The counter and the system time at one moment: the counter's middle on
// both sides of the system time's reading, the closest of three reads.
SPair ReadPair()
{
    SPair best = {0, 0, 0.0};
    uint64_t bestGap = ~uint64_t(0);
    for (int i = 0; i < 3; ++i)
    {
        FILETIME ft;
        const uint64_t before = __rdtsc();
        GetSystemTimePreciseAsFileTime(&ft);
        const uint64_t after = __rdtsc();
        if (after - before < bestGap)
        {
            bestGap = after - before;
            best.counter = before + (after - before) / 2;
            best.utc = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
        }
    }
    return best;
}

// The base pair into *out (untouched when false: none made yet, or another
// thread is renewing it).
bool ReadBase(SPair* out)
{
    const unsigned most =
        g_failedReads.load(std::memory_order_relaxed) < kFailedReadsBeforeOneTry ? kReadTries : 1;
    for (unsigned tries = 0; tries < most; ++tries)
    {
        const uint32_t before = g_base.sequence.load(std::memory_order_acquire);
        if (before & 1)
        {
            YieldProcessor();
            continue;
        }
        SPair read;
        read.counter = g_base.counter.load(std::memory_order_relaxed);
        read.utc = g_base.utc.load(std::memory_order_relaxed);
        read.rate = RateOf(g_base.rate.load(std::memory_order_relaxed));
        std::atomic_thread_fence(std::memory_order_acquire);
        if (g_base.sequence.load(std::memory_order_relaxed) == before)
        {
            g_failedReads.store(0, std::memory_order_relaxed);
            if (!(read.rate > 0.0))
                return false; // none made yet
            *out = read;
            return true;
        }
    }
    g_failedReads.fetch_add(1, std::memory_order_relaxed);
    return false;
}

// A new base pair, unless another thread is making one right now (false).
// The first measures the rate over 2 ms; each later one over the time since
// the last, unless that span holds a step of the system clock.
bool Renew()
{
    uint32_t sequence = g_base.sequence.load(std::memory_order_relaxed);
    if ((sequence & 1) ||
        !g_base.sequence.compare_exchange_strong(sequence, sequence + 1, std::memory_order_relaxed))
        return false;
    std::atomic_thread_fence(std::memory_order_release);
    SRenewal::ReachStopPoint(CTickClock::kStopInRenewal);
    const uint64_t lastCounter = g_base.counter.load(std::memory_order_relaxed);
    const uint64_t lastUtc = g_base.utc.load(std::memory_order_relaxed);
    double rate = RateOf(g_base.rate.load(std::memory_order_relaxed));
    SPair now = ReadPair();
    if (rate <= 0.0)
    {
        const SPair start = now;
        const DWORD began = GetTickCount();
        while (now.utc - start.utc < kCalibrationTicks && GetTickCount() - began < 100)
        {
            YieldProcessor();
            now = ReadPair();
        }
        if (now.utc > start.utc && now.counter > start.counter)
            rate = double(now.counter - start.counter) * double(kTicksPerSecond) /
                   double(now.utc - start.utc);
    }
    else if (now.utc > lastUtc && now.counter > lastCounter)
    {
        const double measured =
            double(now.counter - lastCounter) * double(kTicksPerSecond) / double(now.utc - lastUtc);
        if (measured > rate * (1 - kRateTolerance) && measured < rate * (1 + kRateTolerance))
            rate = measured;
    }
    if (!(rate >= kLowestRate && rate <= kHighestRate))
    {
        // No counter of this kind: calls take the system's time from now on,
        // and what was stamped is turned into times as well as it can be.
        g_implausible.store(1);
        g_mode.store(kSystem);
        if (!(rate > 0.0))
            rate = 1e9;
    }
    g_base.counter.store(now.counter, std::memory_order_relaxed);
    g_base.utc.store(now.utc, std::memory_order_relaxed);
    g_base.rate.store(BitsOf(rate), std::memory_order_relaxed);
    g_base.sequence.store(sequence + 2, std::memory_order_release);
    return true;
}
} // namespace

void CTickClock::Stamp(SYSTEMTIME* out)
{
    if (Mode() != kCounter)
    {
        CLocalClock::Now(out);
        return;
    }
    const uint64_t counter = __rdtsc();
    const int32_t offset = CLocalClock::OffsetSeconds();
    char* bytes = reinterpret_cast<char*>(out);
    out->wYear = 0;
    memcpy(bytes + 2, &counter, sizeof counter);
    memcpy(bytes + 10, &offset, sizeof offset);
    out->wMilliseconds = 0;
}

bool CTickClock::BaseFor(uint64_t counter, Base* out)
{
    SPair base;
    const bool read = ReadBase(&base);
    if ((!read || double(int64_t(counter - base.counter)) >= base.rate) &&
        !(Renew() && ReadBase(&base)) && !read)
        return false;
    out->counter = base.counter;
    out->utc = base.utc;
    out->rate = base.rate;
    return true;
}

bool CTickClock::InStep(const uint64_t* readings, size_t count)
{
    for (size_t i = 1; i < count; ++i)
        if (readings[i] < readings[i - 1])
            return false;
    return true;
}

void CTickClock::CheckProcessors()
{
    LONG unchecked = 0;
    if (!g_checked.compare_exchange_strong(unchecked, 1) || !CounterIsInvariant())
        return;
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        return;
    unsigned cpus[8 * sizeof(DWORD_PTR)];
    size_t n = 0;
    for (unsigned bit = 0; bit < 8 * sizeof(DWORD_PTR); ++bit)
        if (process & (DWORD_PTR(1) << bit))
            cpus[n++] = bit;
    if (n < 2)
        return;
    // Forwards, then back: a processor whose counter is behind the one
    // before it shows on the way there, one that is ahead on the way back.
    uint64_t readings[2 * 8 * sizeof(DWORD_PTR)];
    size_t taken = 0;
    const HANDLE self = GetCurrentThread();
    DWORD_PTR own = 0;
    for (size_t step = 0; step < 2 * n - 1; ++step)
    {
        const unsigned cpu = cpus[step < n ? step : 2 * n - 2 - step];
        const DWORD_PTR before = SetThreadAffinityMask(self, DWORD_PTR(1) << cpu);
        if (!before)
            break; // the thread can't be moved: what was read so far stands
        if (!own)
            own = before;
        readings[taken++] = __rdtsc(); // on that processor now
    }
    if (own)
        SetThreadAffinityMask(self, own);
    if (!InStep(readings, taken))
    {
        g_outOfStep.store(1);
        g_mode.store(kSystem);
    }
}

bool CTickClock::Counting()
{
    return Mode() == kCounter;
}

void CTickClock::UseCounter(bool on)
{
    g_mode.store(on ? kUnknown : kSystem);
}

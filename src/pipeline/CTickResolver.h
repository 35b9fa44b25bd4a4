// CTickResolver: one resolving side's own copy of the local second it last met, in counter
// ticks, so that a stamp (CTickClock) of that second becomes its local time with a subtraction,
// a compare and one 32 x 32 -> 64-bit multiply. Each side owns one: a logger's worker (its sink
// set), the exit and crash paths one on their stack; only the owner's thread calls it, so it has
// no lock and shares nothing. A stamp of another second goes to CTickClock's shared base.
#pragma once
#include "CTickClock.h"
#include <cstdint>
#include <cstring>

class CTickResolver
{
public:
    // Empty: the first stamp goes to the shared base.
    CTickResolver() : m_start(0), m_span(0), m_scale{0, 0, 0}, m_offset(0), m_fields{0, 0, 0, 0} {}

    // The owner's thread: a stamp becomes the local time it stands for
    // (within a few microseconds of the system clock's reading, the offset
    // in force at the call added); any other time stays as it is, so a record
    // may be resolved twice. A stamp outside the held second takes the
    // second that holds it from the shared base (renewed there when a second
    // old, so a step of the system clock shows at most a second late); the
    // local time of now stands in when no base can be had at once. Never
    // waits. Stamps resolved in counter order get times in that order, but
    // where a new base takes over (at most twice a second) a time may come
    // out a millisecond before the one resolved just ahead of it.
    void Resolve(SYSTEMTIME* time)
    {
        if (!CTickClock::IsStamp(*time))
            return;
        uint64_t counter;
        int32_t offset;
        CTickClock::ReadStamp(*time, &counter, &offset);
        const uint64_t into = counter - m_start;
        if (into < m_span && offset == m_offset)
            Put(time, m_scale.Milliseconds(into));
        else
            Refill(time, counter, offset);
    }

    // Counter ticks into a second as its milliseconds, in fixed point:
    // ((into >> pre) * multiplier) >> (32 + post). For rates of at least
    // kLeastRate; for into below the rate the result is into * 1000 / rate
    // rounded down (or one less, within a nanosecond of a millisecond's
    // start), never 1000, and it never falls as into grows.
    struct Scale
    {
        static const uint64_t kLeastRate = 1000000;
        // The scale for a rate in counter ticks per second (>= kLeastRate).
        static Scale For(uint64_t rate);
        uint32_t Milliseconds(uint64_t into) const
        {
            const uint32_t scaled = uint32_t(into >> pre);
            return uint32_t((uint64_t(scaled) * multiplier) >> 32) >> post;
        }
        uint32_t multiplier;
        uint8_t pre;  // ticks dropped first, so that a second's ticks fit 32 bits
        uint8_t post; // the multiplier's fraction bits beyond 32
    };

private:
    // Writes the held second with these milliseconds over a stamp (Store).
    void Put(SYSTEMTIME* time, uint32_t milliseconds) const
    {
        const uint32_t words[4] = {m_fields[0], m_fields[1], m_fields[2],
                                   m_fields[3] | (milliseconds << 16)};
        Store(time, words);
    }
    // Writes a whole SYSTEMTIME over a stamp in one instruction, so that a
    // thread ended anywhere (ExitProcess ends the worker where it is) leaves
    // the stamp or the time, never a mix for the exit path to misread. The
    // 16-byte store needs SSE, which every processor with an invariant
    // counter has: only such a processor makes stamps.
    static void Store(SYSTEMTIME* time, const uint32_t words[4])
    {
        static_assert(sizeof(SYSTEMTIME) == 16, "a SYSTEMTIME is 16 bytes");
#ifdef __SSE__
        asm volatile("movups (%1), %%xmm0\n\tmovups %%xmm0, (%0)"
                     :
                     : "r"(time), "r"(words)
                     : "xmm0", "memory");
#else
        // The compiler uses no SSE register here (and the calling convention
        // keeps none across calls), so xmm0 is free to use.
        asm volatile("movups (%1), %%xmm0\n\tmovups %%xmm0, (%0)"
                     :
                     : "r"(time), "r"(words)
                     : "memory");
#endif
    }
    static void Store(SYSTEMTIME* time, const SYSTEMTIME& value)
    {
        uint32_t words[4];
        memcpy(words, &value, sizeof words);
        Store(time, words);
    }
    // A stamp outside the held second (or of another offset): takes the
    // second that holds it from the shared base, then resolves the stamp.
    void Refill(SYSTEMTIME* time, uint64_t counter, int32_t offset);

    uint64_t m_start;     // the counter at the held second's start
    uint64_t m_span;      // counter ticks from m_start it holds for (0: none)
    Scale m_scale;        // the held second's ticks as milliseconds
    int32_t m_offset;     // the offset in seconds of the stamps it holds for
    uint32_t m_fields[4]; // the second's SYSTEMTIME, milliseconds 0
};

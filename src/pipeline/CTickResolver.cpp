#include "CTickResolver.h"
#include "CLocalClock.h"

namespace
{
const uint64_t kTicksPerSecond = 10000000; // FILETIME ticks of 100 ns
const uint64_t kTicksPerMs = 10000;
} // namespace

void CTickResolver::Refill(SYSTEMTIME* time, uint64_t counter, int32_t offset)
{
    CTickClock::Base base;
    if (!CTickClock::BaseFor(counter, &base))
    {
        SYSTEMTIME now;
        CLocalClock::Now(&now);
        Store(time, now); // the held second stays for the stamps it holds
        return;
    }
    const double sinceBase =
        double(int64_t(counter - base.counter)) * double(kTicksPerSecond) / base.rate;
    const uint64_t utc = base.utc + uint64_t(int64_t(sinceBase)) +
                         uint64_t(int64_t(offset) * int64_t(kTicksPerSecond));
    SYSTEMTIME fields;
    const uint64_t from = CLocalClock::SecondOf(utc, &fields);
    const uint64_t rate = uint64_t(base.rate + 0.5);
    if (!from || rate < Scale::kLeastRate)
    {
        m_span = 0;
        if (from)
            fields.wMilliseconds = WORD((utc - from) / kTicksPerMs);
        Store(time, fields); // from 0: the local time of now
        return;
    }
    // The second's start in counter ticks; it is held up to its end, but not
    // past the base's own second, after which a stamp renews the base.
    const uint64_t into = uint64_t(double(utc - from) * base.rate / double(kTicksPerSecond));
    m_start = counter - into;
    const uint64_t secondEnd = m_start + rate;
    const uint64_t baseEnd = base.counter + rate;
    const uint64_t end = int64_t(baseEnd - secondEnd) < 0 ? baseEnd : secondEnd;
    // Past a base that could not be renewed at once: this stamp alone, so
    // that the next one tries the renewal again.
    m_span = int64_t(end - counter) > 0 ? end - m_start : into + 1;
    m_offset = offset;
    memcpy(m_fields, &fields, sizeof m_fields);
    m_fields[3] &= 0xFFFFu; // milliseconds 0
    m_scale = Scale::For(rate);
    Put(time, m_scale.Milliseconds(into));
}

CTickResolver::Scale CTickResolver::Scale::For(uint64_t rate)
{
    // (rate - 1) >> pre fits 32 bits and 1000 << post stays below it, so
    // that the multiplier fits 32 bits and the result stays below 1000.
    unsigned pre = 0;
    while (((rate - 1) >> pre) > 0xFFFFFFFFu)
        ++pre;
    const uint64_t divisor = ((rate - 1) >> pre) + 1;
    unsigned post = 0;
    while (post < 22 && (uint64_t(1000) << (post + 1)) < divisor)
        ++post;
    Scale scale;
    scale.multiplier = uint32_t((uint64_t(1000) << (32 + post)) / divisor);
    scale.pre = uint8_t(pre);
    scale.post = uint8_t(post);
    return scale;
}

// CCallTimer: times a body once per call with the cycle counter, on 1 to n
// threads started together, back to back, with an untimed gap between calls
// or after an untimed step of the calling thread's own, and gives the median, mean and 99th percentile without the timer's
// own cost. The controlling thread calls Time or TimeSpaced; the body runs
// on the timed threads, as body(thread index, call index).
#pragma once
#include "CCycleClock.h"
#include "CSampleSet.h"
#include <atomic>
#include <thread>
#include <vector>

struct CallCost
{
    double medianNs;
    double meanNs;
    double p99Ns;
};

class CCallTimer
{
public:
    explicit CCallTimer(const CCycleClock& clock) : m_clock(clock), m_overhead(MeasureOverhead()) {}

    // Three rounds, each after an untimed before(); the figures of the round
    // with the lowest median, the least disturbed by the rest of the machine.
    template <class Body, class Before>
    CallCost Time(int threads, unsigned callsPerThread, Body body, Before before) const
    {
        return TimeSpaced(threads, callsPerThread, 0, body, before);
    }
    template <class Body> CallCost Time(int threads, unsigned callsPerThread, Body body) const
    {
        return Time(threads, callsPerThread, body, []() {});
    }
    // As Time, each thread spinning gapNs after every call, outside the
    // timing: the rhythm of a caller that does some work of its own between
    // calls.
    template <class Body, class Before>
    CallCost TimeSpaced(int threads, unsigned callsPerThread, double gapNs, Body body,
                        Before before) const
    {
        return TimeRounds(threads, callsPerThread, gapNs, [](int, unsigned) {}, body, before);
    }
    // As Time, each thread running prepare(thread index, call index) before
    // every call, outside the timing: a body that uses what its own thread
    // has just made (a record built on the pushing thread, in its cache).
    template <class Prepare, class Body, class Before>
    CallCost TimePrepared(int threads, unsigned callsPerThread, Prepare prepare, Body body,
                          Before before) const
    {
        return TimeRounds(threads, callsPerThread, 0, prepare, body, before);
    }

private:
    template <class Prepare, class Body, class Before>
    CallCost TimeRounds(int threads, unsigned callsPerThread, double gapNs, Prepare prepare,
                        Body body, Before before) const
    {
        const uint64_t gap = uint64_t(gapNs * m_clock.TicksPerSecond() / 1e9);
        before();
        CallCost best = TimeOnce(threads, callsPerThread, gap, prepare, body);
        for (int round = 1; round < 3; ++round)
        {
            before();
            const CallCost c = TimeOnce(threads, callsPerThread, gap, prepare, body);
            if (c.medianNs < best.medianNs)
                best = c;
        }
        return best;
    }

    template <class Prepare, class Body>
    CallCost TimeOnce(int threads, unsigned callsPerThread, uint64_t gap, Prepare prepare,
                      Body body) const
    {
        std::vector<CSampleSet> sets(static_cast<size_t>(threads));
        std::atomic<int> ready(0);
        std::atomic<bool> go(false);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
        {
            sets[size_t(t)].Reserve(callsPerThread);
            workers.emplace_back(
                [&, t]()
                {
                    ready.fetch_add(1);
                    while (!go.load(std::memory_order_acquire))
                        YieldProcessor();
                    CSampleSet& s = sets[size_t(t)];
                    for (unsigned i = 0; i < callsPerThread; ++i)
                    {
                        prepare(t, i);
                        const uint64_t t0 = CCycleClock::Read();
                        body(t, i);
                        const uint64_t t1 = CCycleClock::Read();
                        const uint64_t d = t1 - t0;
                        s.Add(d > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(d));
                        if (gap)
                            while (CCycleClock::Read() - t1 < gap)
                                YieldProcessor();
                    }
                });
        }
        while (ready.load() < threads)
            Sleep(0);
        go.store(true, std::memory_order_release);
        for (std::thread& w : workers)
            w.join();
        CSampleSet all;
        for (const CSampleSet& s : sets)
            all.Append(s);
        all.Finish(m_overhead);
        return CallCost{m_clock.ToNs(all.Percentile(0.5)), m_clock.ToNs(all.Mean()),
                        m_clock.ToNs(all.Percentile(0.99))};
    }

    // The timer's own cost: the same two reads around nothing.
    static uint32_t MeasureOverhead()
    {
        CSampleSet empty;
        empty.Reserve(100000);
        for (unsigned i = 0; i < 100000; ++i)
        {
            const uint64_t t0 = CCycleClock::Read();
            asm volatile("" ::: "memory");
            const uint64_t t1 = CCycleClock::Read();
            empty.Add(uint32_t(t1 - t0));
        }
        empty.Finish(0);
        return uint32_t(empty.Percentile(0.5));
    }

    const CCycleClock& m_clock;
    uint32_t m_overhead;
};

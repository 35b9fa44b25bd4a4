// CHostCostBench: the cost on the calling thread of single logging calls,
// each timed with the cycle counter, from 1 to n threads at once, either
// back to back or paced (bursts with an idle pause between them). The
// controlling thread runs it; the benchmark threads only fill their own
// sample sets and meet at one start flag.
#pragma once
#include "CCycleClock.h"
#include "CSampleSet.h"
#include "ILogTarget.h"

struct HostCost
{
    double medianUs;
    double p99Us;
    double p999Us;
    double meanUs;
    size_t calls;
};

class CHostCostBench
{
public:
    typedef void (ILogTarget::*Call)(unsigned);

    static const unsigned kBurst = 20; // calls between two pauses when paced

    explicit CHostCostBench(const CCycleClock& clock);

    // Times the same loop around a call that does nothing; later figures are
    // given without it.
    void MeasureOverhead();
    double OverheadNs() const { return m_clock.ToNs(m_overheadTicks); }

    // callsPerThread timed calls on each of threads threads (after a short
    // untimed warm-up on each), all started together; the threads stop early
    // once budgetSeconds have passed. Adds the raw samples to samples.
    void Run(ILogTarget& target, Call call, int threads, unsigned callsPerThread, bool paced,
             double budgetSeconds, CSampleSet& samples);
    // The figures of samples gathered by one or more runs, without the overhead.
    HostCost Summarize(CSampleSet& samples) const;

private:
    const CCycleClock& m_clock;
    uint32_t m_overheadTicks;
};

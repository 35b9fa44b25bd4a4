// CHostCostBench: the cost on the calling thread of single logging calls,
// from 1 to n threads at once, either back to back or paced (bursts with an
// idle pause between them): the cycle counter is read once between two calls,
// which times every call alone and every batch of kBatch calls in a row. The
// controlling thread runs it; the benchmark threads only fill their own
// sample sets and meet at one start flag.
#pragma once
#include "CCycleClock.h"
#include "CSampleSet.h"
#include "ILogTarget.h"

struct HostCost
{
    double medianUs; // median of the per-call time in batches of kBatch calls
    double p50Us;    // percentiles of single calls
    double p90Us;
    double p99Us;
    double p999Us;
    double meanUs;
    size_t calls;
    uint64_t refused; // calls among them that the system refused
};

// The raw figures of one or more runs: each call, each batch's sum, and the
// calls the system refused (timed all the same).
struct HostSamples
{
    CSampleSet calls;
    CSampleSet batches;
    uint64_t refused = 0;
};

class CHostCostBench
{
public:
    typedef bool (ILogTarget::*Call)(unsigned);

    static const unsigned kBurst = 20; // calls between two pauses when paced
    static const unsigned kBatch = 64; // calls in a row that make one batch

    explicit CHostCostBench(const CCycleClock& clock);

    // Times the same loop around a call that does nothing; later figures are
    // given without it.
    void MeasureOverhead();
    double OverheadNs() const { return m_clock.ToNs(m_overheadTicks); }

    // callsPerThread timed calls on each of threads threads (after a short
    // untimed warm-up on each), all started together; the threads stop early
    // once budgetSeconds have passed. Adds the raw samples to samples. When
    // paced, the pauses are not part of any call or batch.
    void Run(ILogTarget& target, Call call, int threads, unsigned callsPerThread, bool paced,
             double budgetSeconds, HostSamples& samples);
    // The figures of samples gathered by one or more runs, without the overhead.
    HostCost Summarize(HostSamples& samples) const;

private:
    const CCycleClock& m_clock;
    uint32_t m_overheadTicks;
};

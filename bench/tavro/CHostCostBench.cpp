/*
 * Times calls by reading the cycle counter once between two of them, so an interval holds one call
 * plus the loop's own cost. MeasureOverhead finds that cost with a null target and has to run
 * before Summarize, which otherwise works with an overhead of zero. Run warms up its threads,
 * starts them together and merges their separate sample sets after joining them, so recording
 * needs no lock.
 */
#include "CHostCostBench.h"
#include "CNullTarget.h"
#include <atomic>
#include <thread>
#include <vector>

namespace
{
const unsigned kWarmUpCalls = 256;

// An interval too long for 32 bits is stored as the largest value instead of wrapping to a small
// one.
uint32_t Clamp(uint64_t ticks)
{
    return ticks > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(ticks);
}

void TimedLoop(ILogTarget& target, CHostCostBench::Call call, unsigned calls, bool paced,
               unsigned firstIndex, HostSamples& samples, const std::atomic<bool>* stop)
{
    uint64_t batch = 0;
    unsigned inBatch = 0;
    uint64_t last = CCycleClock::Read();
    for (unsigned i = 0; i < calls; ++i)
    {
        if (stop && stop->load(std::memory_order_relaxed))
            break;
        if (paced && i && i % CHostCostBench::kBurst == 0)
        {
            Sleep(1);
            // Read again so that the pause does not count towards the next call.
            last = CCycleClock::Read();
        }
        const bool taken = (target.*call)(firstIndex + i);
        const uint64_t now = CCycleClock::Read();
        const uint64_t d = now - last;
        // The same reading ends this call and starts the next, so storing a sample falls into the
        // following interval, as it does when the overhead is measured.
        last = now;
        samples.calls.Add(Clamp(d));
        if (!taken)
            ++samples.refused;
        batch += d;
        // Only full batches are stored: 200 calls give 3 batches, and the last 8 calls count as
        // single calls only.
        if (++inBatch == CHostCostBench::kBatch)
        {
            samples.batches.Add(Clamp(batch));
            batch = 0;
            inBatch = 0;
        }
    }
}

void Reserve(HostSamples& samples, unsigned calls)
{
    samples.calls.Reserve(calls);
    samples.batches.Reserve(calls / CHostCostBench::kBatch + 1);
}
} // namespace

CHostCostBench::CHostCostBench(const CCycleClock& clock) : m_clock(clock), m_overheadTicks(0) {}

void CHostCostBench::MeasureOverhead()
{
    CNullTarget null;
    HostSamples samples;
    Reserve(samples, 200000);
    TimedLoop(null, &ILogTarget::Text, 200000, false, 0, samples, nullptr);
    samples.calls.Finish(0);
    m_overheadTicks = static_cast<uint32_t>(samples.calls.Percentile(0.5));
}

void CHostCostBench::Run(ILogTarget& target, Call call, int threads, unsigned callsPerThread,
                         bool paced, double budgetSeconds, HostSamples& samples)
{
    std::atomic<bool> stop(false);
    std::atomic<int> finished(0);
    std::vector<HostSamples> sets(static_cast<size_t>(threads));
    std::atomic<int> ready(0);
    std::atomic<bool> go(false);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
    {
        Reserve(sets[size_t(t)], callsPerThread);
        workers.emplace_back(
            [&, t]()
            {
                // Keeps the threads' indexes apart as long as warm-up and timed calls together
                // stay within 1000000 per thread.
                const unsigned base = unsigned(t) * 1000000u;
                for (unsigned i = 0; i < kWarmUpCalls; ++i)
                    (void)(target.*call)(base + i);
                ready.fetch_add(1);
                while (!go.load(std::memory_order_acquire))
                    YieldProcessor();
                TimedLoop(target, call, callsPerThread, paced, base + kWarmUpCalls, sets[size_t(t)],
                          &stop);
                finished.fetch_add(1);
            });
    }
    while (ready.load() < threads)
        Sleep(0);
    Sleep(2); // the warm-up's records are on their way before the timed part begins
    go.store(true, std::memory_order_release);
    // A slow system gets fewer calls rather than an unbounded run.
    const double start = CCycleClock::Seconds();
    while (finished.load() < threads && CCycleClock::Seconds() - start < budgetSeconds)
        Sleep(1);
    // The threads look at stop between calls, so a call under way is finished before its thread
    // can be joined.
    stop.store(true);
    for (std::thread& w : workers)
        w.join();

    for (const HostSamples& s : sets)
    {
        samples.calls.Append(s.calls);
        samples.batches.Append(s.batches);
        samples.refused += s.refused;
    }
}

HostCost CHostCostBench::Summarize(HostSamples& all) const
{
    all.calls.Finish(m_overheadTicks);
    // A batch's sum contains the loop's cost once per call: 30 ticks of overhead make 1920 for 64
    // calls.
    all.batches.Finish(m_overheadTicks * kBatch);
    const auto us = [this](double ticks) { return m_clock.ToNs(ticks) / 1000.0; };
    HostCost r;
    // Too few calls for one batch (a very slow system): the single calls' median.
    r.p50Us = us(all.calls.Percentile(0.5));
    r.medianUs = all.batches.Size() ? us(all.batches.Percentile(0.5) / kBatch) : r.p50Us;
    r.p90Us = us(all.calls.Percentile(0.9));
    r.p99Us = us(all.calls.Percentile(0.99));
    r.p999Us = us(all.calls.Percentile(0.999));
    r.meanUs = us(all.calls.Mean());
    r.calls = all.calls.Size();
    r.refused = all.refused;
    return r;
}

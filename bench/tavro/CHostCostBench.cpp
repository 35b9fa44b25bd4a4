#include "CHostCostBench.h"
#include "CNullTarget.h"
#include "CSampleSet.h"
#include <atomic>
#include <thread>
#include <vector>

namespace
{
const unsigned kWarmUpCalls = 256;

void TimedLoop(ILogTarget& target, CHostCostBench::Call call, unsigned calls, bool paced,
               unsigned firstIndex, CSampleSet& samples, const std::atomic<bool>* stop)
{
    for (unsigned i = 0; i < calls; ++i)
    {
        if (stop && stop->load(std::memory_order_relaxed))
            break;
        if (paced && i && i % CHostCostBench::kBurst == 0)
            Sleep(1);
        const uint64_t t0 = CCycleClock::Read();
        (target.*call)(firstIndex + i);
        const uint64_t t1 = CCycleClock::Read();
        const uint64_t d = t1 - t0;
        samples.Add(d > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(d));
    }
}
} // namespace

CHostCostBench::CHostCostBench(const CCycleClock& clock) : m_clock(clock), m_overheadTicks(0) {}

void CHostCostBench::MeasureOverhead()
{
    CNullTarget null;
    CSampleSet samples;
    samples.Reserve(200000);
    TimedLoop(null, &ILogTarget::Text, 200000, false, 0, samples, nullptr);
    samples.Finish(0);
    m_overheadTicks = static_cast<uint32_t>(samples.Percentile(0.5));
}

void CHostCostBench::Run(ILogTarget& target, Call call, int threads, unsigned callsPerThread,
                         bool paced, double budgetSeconds, CSampleSet& samples)
{
    std::atomic<bool> stop(false);
    std::atomic<int> finished(0);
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
                const unsigned base = unsigned(t) * 1000000u;
                for (unsigned i = 0; i < kWarmUpCalls; ++i)
                    (target.*call)(base + i);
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
    stop.store(true);
    for (std::thread& w : workers)
        w.join();

    for (const CSampleSet& s : sets)
        samples.Append(s);
}

HostCost CHostCostBench::Summarize(CSampleSet& all) const
{
    all.Finish(m_overheadTicks);
    HostCost r;
    r.medianUs = m_clock.ToNs(all.Percentile(0.5)) / 1000.0;
    r.p99Us = m_clock.ToNs(all.Percentile(0.99)) / 1000.0;
    r.p999Us = m_clock.ToNs(all.Percentile(0.999)) / 1000.0;
    r.meanUs = m_clock.ToNs(all.Mean()) / 1000.0;
    r.calls = all.Size();
    return r;
}

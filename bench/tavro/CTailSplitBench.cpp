/*
 * Splits the cost of the slowest logging calls by what each call met. Run starts one thread that
 * empties a shared queue and several that build a record and push it, each writing its timings and
 * marks into its own vector. Once the pushing threads are joined, the taker is told to finish and
 * is joined too; only then are the vectors merged, sorted for the percentiles and counted by cause
 * into the result table.
 */
#include "CTailSplitBench.h"
#include "BenchText.h"
#include "CBlockCache.h"
#include "CLocalClock.h"
#include "CLogFormat.h"
#include "CRecordReturns.h"
#include "RecordQueue.h"
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace
{
// One timed call: its cycles, and what it met.
struct SCall
{
    uint32_t ticks;
    bool fetched;   // its cache fetched a batch from the heap itself
    bool refilled;  // its cache's free list ran dry and took the blocks given back
    bool backedOff; // its push stepped back at least once
};
} // namespace

// Keeps references to the clock and the table, so both must outlive this object.
CTailSplitBench::CTailSplitBench(const CCycleClock& clock, CResultTable& table,
                                 unsigned callsPerThread)
    : m_clock(clock), m_table(table), m_calls(callsPerThread)
{
}

void CTailSplitBench::Run(int threads)
{
    CLogFormat format;
    format.Prepare("BENCH", 0xF, 0, 1024);
    RecordQueue queue;
    // Blocks go back to their caches, and reserves are topped up, only
    // while a worker counts as running.
    CBlockCache::AddUser();
    std::atomic<bool> done(false);
    std::thread taker(
        [&]()
        {
            CRecordReturns returns;
            for (;;)
            {
                // The flag is read before the queue is taken. It is set after the last push, so a
                // pass that sees it true also takes every record still queued; read afterwards, it
                // could end the loop with records left behind.
                const bool last = done.load(std::memory_order_acquire);
                LogRecord* r = queue.TakeChain();
                while (r)
                {
                    // The link is read first because the record is given away on the next line and
                    // may not be touched after that.
                    LogRecord* next = RecordQueue::NextInChain(r);
                    returns.Add(r);
                    r = next;
                }
                returns.Flush();
                if (last)
                    break;
                YieldProcessor();
            }
        });

    // Sized in full before the threads start, so storing a result allocates nothing between timed
    // calls and needs no lock.
    std::vector<std::vector<SCall>> calls(static_cast<size_t>(threads),
                                          std::vector<SCall>(m_calls));
    std::atomic<int> ready(0);
    std::atomic<bool> go(false);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(
            [&, t]()
            {
                std::vector<SCall>& mine = calls[size_t(t)];
                ready.fetch_add(1);
                while (!go.load(std::memory_order_acquire))
                    YieldProcessor();
                for (unsigned i = 0; i < m_calls; ++i)
                {
                    const uint64_t t0 = CCycleClock::Read();
                    uint32_t refills = 0, fetches = 0;
                    CBlockCache::CountsOfThisThread(&refills, &fetches);
                    SYSTEMTIME now;
                    CLocalClock::Now(&now);
                    uint32_t backOffs = 0;
                    LogRecord* r = format.BuildTextRecord(BenchText::kText, BenchText::kLevel,
                                                          &now, 0, nullptr);
                    // A record the queue did not accept still belongs to this thread, which must
                    // release it.
                    if (queue.PushWithin(r, 0, UINT32_MAX, &backOffs) !=
                        RecordQueue::PushResult::kQueued)
                        ReleaseThrough(r);
                    const uint64_t d = CCycleClock::Read() - t0;
                    uint32_t refillsAfter = 0, fetchesAfter = 0;
                    CBlockCache::CountsOfThisThread(&refillsAfter, &fetchesAfter);
                    // A span beyond 32 bits is stored as the largest value instead of wrapping to
                    // a small one. When both counters moved, the call is marked as fetched only.
                    mine[i] = SCall{d > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(d),
                                    fetchesAfter != fetches,
                                    refillsAfter != refills && fetchesAfter == fetches,
                                    backOffs != 0};
                }
            });
    while (ready.load() < threads)
        Sleep(0);
    go.store(true, std::memory_order_release);
    for (std::thread& w : workers)
        w.join();
    done.store(true, std::memory_order_release);
    taker.join();
    CBlockCache::RemoveUser();
    CBlockCache::Trim(true);

    std::vector<SCall> all;
    for (const std::vector<SCall>& c : calls)
        all.insert(all.end(), c.begin(), c.end());
    // With no threads or no calls there is no sample, and the size minus one used below would
    // wrap.
    if (all.empty())
        return;
    std::vector<uint32_t> ticks;
    ticks.reserve(all.size());
    for (const SCall& c : all)
        ticks.push_back(c.ticks);
    std::sort(ticks.begin(), ticks.end());
    // For 1000 samples and p = 0.99 the index is 990, which leaves ten samples at or above it; the
    // minimum keeps p = 1 inside the vector.
    auto at = [&](double p) { return ticks[std::min(ticks.size() - 1, size_t(p * ticks.size()))]; };
    const uint32_t p99 = at(0.99), p999 = at(0.999);
    size_t slow = 0, fetched = 0, refilled = 0, backedOff = 0, fetchedAll = 0;
    for (const SCall& c : all)
    {
        // Counted before the p99 filter, since this share refers to all calls.
        fetchedAll += c.fetched;
        if (c.ticks < p99)
            continue;
        ++slow;
        // Each slow call counts under its first matching cause, so the three counts never exceed
        // slow and the remainder can't wrap: of 10 slow calls with 4 fetched, 3 refilled and 1
        // backed off, 2 are left, or 20 percent.
        if (c.fetched)
            ++fetched;
        else if (c.refilled)
            ++refilled;
        else if (c.backedOff)
            ++backedOff;
    }
    const std::string w = "piece-call-tail";
    m_table.Describe(w, "the slowest calls of clock, record and push, with the blocks handed "
                        "back as the worker does: what the calls at or above p99 met");
    auto pct = [&](size_t n) { return 100.0 * double(n) / double(slow ? slow : 1); };
    m_table.Add(w, "tavro", threads, "p99_ns", m_clock.ToNs(p99));
    m_table.Add(w, "tavro", threads, "p999_ns", m_clock.ToNs(p999));
    m_table.Add(w, "tavro", threads, "fetched_pct_of_calls",
                100.0 * double(fetchedAll) / double(all.size()));
    m_table.Add(w, "tavro", threads, "at_p99_fetched_pct", pct(fetched));
    m_table.Add(w, "tavro", threads, "at_p99_refilled_pct", pct(refilled));
    m_table.Add(w, "tavro", threads, "at_p99_backed_off_pct", pct(backedOff));
    m_table.Add(w, "tavro", threads, "at_p99_other_pct",
                pct(slow - fetched - refilled - backedOff));
}

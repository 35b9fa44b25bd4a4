/*
 * Times the separate steps a logging thread goes through, each with CCallTimer, and adds a median
 * and a mean per step to the result table. Thread-local lookups come first; then, for one and for
 * four threads, building a record and pushing it to a RecordQueue while another thread empties it;
 * last, bare pushes of ready-made records into two simple queues. The consumers are scoped
 * objects: constructing one starts its thread, and destroying it joins the thread and releases
 * leftover records, so it must die before its queue.
 */
#include "CContentionBench.h"
#include "BenchText.h"
#include "CCallTimer.h"
#include "CLogFile.h"
#include "CLogFormat.h"
#include "RecordHeap.h"
#include "CLocalClock.h"
#include "RecordQueue.h"
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct SSecond
{
    uint64_t from;
    uint64_t until;
};
thread_local SSecond t_second = {0, 0};
// Holds a usable index only between TlsAlloc and TlsFree in Run.
DWORD g_tlsIndex = TLS_OUT_OF_INDEXES;

// Out of line so that every call makes the lookup.
__attribute__((noinline)) uint64_t ReadThreadLocal()
{
    return t_second.until;
}

__attribute__((noinline)) uint64_t ReadTlsSlot()
{
    const SSecond* s = static_cast<const SSecond*>(TlsGetValue(g_tlsIndex));
    return s ? s->until : 0;
}

// A vector of records under a test-and-test-and-set spin lock.
class SpinQueue
{
public:
    // After a failed exchange the inner loop only reads, so waiting threads share the cache line
    // instead of pulling it from one another. The vector may reallocate while the lock is held,
    // which makes that push, and those waiting on it, longer.
    void Push(LogRecord* r)
    {
        while (m_lock.exchange(true, std::memory_order_acquire))
            while (m_lock.load(std::memory_order_relaxed))
                YieldProcessor();
        m_records.push_back(r);
        m_lock.store(false, std::memory_order_release);
    }
    std::vector<LogRecord*>& Records() { return m_records; }

private:
    std::atomic<bool> m_lock{false};
    std::vector<LogRecord*> m_records;
};

// A multi-producer list: one exchange on the tail per push; the consumer
// follows the links from a stub node.
struct SNode
{
    std::atomic<SNode*> next;
    LogRecord* record;
};

// Owns no nodes: they belong to the caller and must stay in place while the list is in use. The
// stub gives the very first push a predecessor to link from, so Push needs no empty case.
class XchgQueue
{
public:
    XchgQueue() : m_tail(&m_stub) { m_stub.next.store(nullptr); }
    void Push(SNode* n)
    {
        // Must come before the exchange: once the node is the tail, another thread may already
        // store its successor here, and a later null would erase that link.
        n->next.store(nullptr, std::memory_order_relaxed);
        // Each caller gets a different predecessor, so no two pushes write the same link. Until
        // the next line runs, the chain has a gap between prev and n.
        SNode* prev = m_tail.exchange(n, std::memory_order_acq_rel);
        prev->next.store(n, std::memory_order_release);
    }

private:
    SNode m_stub;
    std::atomic<SNode*> m_tail;
};

// Takes the queue's batches on a thread of its own until stopped, releasing
// each record at once (as the worker does) or keeping them for later.
class CTaker
{
public:
    // The thread starts in the body, after the members it uses have been initialised.
    CTaker(RecordQueue& queue, bool release) : m_queue(queue), m_release(release), m_stop(false)
    {
        m_thread = std::thread(
            [this]()
            {
                while (!m_stop.load(std::memory_order_acquire))
                {
                    LogRecord* chain = m_queue.TakeChain();
                    if (!chain)
                    {
                        YieldProcessor();
                        continue;
                    }
                    if (m_release)
                        RecordQueue::ReleaseChain(chain);
                    else
                        for (LogRecord* r = chain; r; r = RecordQueue::NextInChain(r))
                            m_kept.push_back(r);
                }
            });
    }
    // Pushing threads must have finished by now. The loop can stop with records still queued, so
    // the rest is taken here after the join, when m_kept is no longer shared either.
    ~CTaker()
    {
        m_stop.store(true, std::memory_order_release);
        m_thread.join();
        RecordQueue::ReleaseChain(m_queue.TakeChain());
        for (LogRecord* r : m_kept)
            ReleaseThrough(r);
    }

private:
    RecordQueue& m_queue;
    bool m_release;
    std::atomic<bool> m_stop;
    std::vector<LogRecord*> m_kept;
    std::thread m_thread;
};

// The worker's loop rebuilt from the library's classes: takes each batch,
// renders every record, writes it through the file's 4 MiB cache and
// releases it (or, with release false, keeps the records until the end).
class CWorkerReplica
{
public:
    // The queue and the formatter are held by reference and must outlive this object. The thread
    // starts only after the open attempt, so it never meets a file half set up.
    CWorkerReplica(RecordQueue& queue, CLogFormat& format, const std::wstring& file, bool release)
        : m_queue(queue), m_format(format), m_release(release), m_stop(false)
    {
        // Without the file the replica still renders; its writes then fail at once.
        (void)m_file.Open(file.c_str(), CREATE_ALWAYS, 0xFFFFFFFFu, 4u << 20);
        m_thread = std::thread(
            [this]()
            {
                for (;;)
                {
                    // The flag is read before the queue is taken. With all pushes finished before
                    // the stop, an empty take after seeing the flag proves nothing is left;
                    // reading it afterwards could miss records pushed in between.
                    const bool stopping = m_stop.load(std::memory_order_acquire);
                    LogRecord* r = m_queue.TakeChain();
                    if (!r)
                    {
                        if (stopping)
                            break;
                        YieldProcessor();
                        continue;
                    }
                    while (r)
                    {
                        // The link is read first because the record may be gone once it is
                        // released below.
                        LogRecord* next = RecordQueue::NextInChain(r);
                        FormatBuffer* b = m_format.FormatRecord(r, nullptr, nullptr);
                        if (b)
                        {
                            (void)m_file.CachedWrite(b->text, DWORD(b->length));
                            b->release(b);
                        }
                        if (m_release)
                            ReleaseThrough(r);
                        else
                            m_kept.push_back(r);
                        r = next;
                    }
                }
            });
    }
    // Joining lets the loop write out everything still queued, so the file may be closed only
    // afterwards. Kept records are released here, outside the timed calls.
    ~CWorkerReplica()
    {
        m_stop.store(true, std::memory_order_release);
        m_thread.join();
        m_file.Close();
        for (LogRecord* r : m_kept)
            ReleaseThrough(r);
    }

private:
    RecordQueue& m_queue;
    CLogFormat& m_format;
    bool m_release;
    std::atomic<bool> m_stop;
    CLogFile m_file;
    std::vector<LogRecord*> m_kept;
    std::thread m_thread;
};
} // namespace

CContentionBench::CContentionBench(const CCycleClock& clock, CResultTable& table,
                                   unsigned callsPerThread)
    : m_clock(clock), m_table(table), m_calls(callsPerThread)
{
}

// Add("tls-slot", 1, ...) yields the rows median_ns and mean_ns under "piece-tls-slot"; the 99th
// percentile is not recorded.
void CContentionBench::Add(const char* piece, int threads, double medianNs, double meanNs)
{
    const std::string w = std::string("piece-") + piece;
    m_table.Add(w, "tavro", threads, "median_ns", medianNs);
    m_table.Add(w, "tavro", threads, "mean_ns", meanNs);
}

// Writes to file and deletes it again for every worker case, so an existing file of that name is
// lost. The timer makes three rounds, so with 1000 calls on four threads each queue case pushes
// 12,000 records, and the cases that keep records hold all of them until the consumer is
// destroyed.
void CContentionBench::Run(const std::wstring& file)
{
    const unsigned n = m_calls;
    const CCallTimer timer(m_clock);
    m_table.Describe("piece-thread-local",
                     "what the host path shares, and two pushes for comparison (static copies)");

    CallCost c = timer.Time(1, n, [](int, unsigned) { ReadThreadLocal(); });
    Add("thread-local", 1, c.medianNs, c.meanNs);
    g_tlsIndex = TlsAlloc();
    static SSecond slot = {0, 0};
    TlsSetValue(g_tlsIndex, &slot);
    c = timer.Time(1, n, [](int, unsigned) { ReadTlsSlot(); });
    Add("tls-slot", 1, c.medianNs, c.meanNs);
    TlsFree(g_tlsIndex);

    CLogFormat format;
    format.Prepare("BENCH", 0xF, 0, 1024);
    for (int threads : {1, 4})
    {
        for (bool release : {false, true})
        {
            // Declared before the taker so that it is destroyed after it: the taker's destructor
            // still takes from this queue.
            RecordQueue queue;
            CTaker taker(queue, release);
            // The timed body covers reading the clock, building the record and pushing it, not the
            // consumer's work except where that slows these steps.
            c = timer.Time(threads, n,
                           [&](int, unsigned)
                           {
                               SYSTEMTIME t;
                               CLocalClock::Now(&t);
                               (void)queue.Push(format.BuildTextRecord(
                                   BenchText::kText, BenchText::kLevel, &t, 0, nullptr));
                           });
            Add(release ? "host-path+taker-frees" : "host-path+taker", threads, c.medianNs,
                c.meanNs);
        }
        // As in the logger: one formatter builds on the host and renders on the
        // worker; then with a formatter of the worker's own; then with the
        // worker keeping every record instead of releasing it.
        const char* const replicaNames[3] = {"host-path+worker", "host-path+worker-own-format",
                                             "host-path+worker-keeps"};
        for (int variant = 0; variant < 3; ++variant)
        {
            RecordQueue queue;
            CLogFormat ownFormat;
            ownFormat.Prepare("BENCH", 0xF, 0, 1024);
            {
                // Variant 0 shares the host's formatter and releases, 1 renders with ownFormat and
                // releases, 2 shares the formatter and keeps. Comparing them separates the cost of
                // a shared formatter from that of releasing on another thread.
                CWorkerReplica worker(queue, variant == 1 ? ownFormat : format, file, variant != 2);
                c = timer.Time(threads, n,
                               [&](int, unsigned)
                               {
                                   SYSTEMTIME t;
                                   CLocalClock::Now(&t);
                                   (void)queue.Push(format.BuildTextRecord(
                                       BenchText::kText, BenchText::kLevel, &t, 0, nullptr));
                               });
            }
            // The inner scope has ended, so the replica has closed its file before the delete.
            DeleteFileW(file.c_str());
            Add(replicaNames[variant], threads, c.medianNs, c.meanNs);
        }

        // Built in advance, one list per thread, so that the two cases below time the push alone
        // and each thread uses only its own records.
        std::vector<std::vector<LogRecord*>> records(static_cast<size_t>(threads));
        SYSTEMTIME now;
        CLocalClock::Now(&now);
        for (auto& l : records)
            for (unsigned i = 0; i < n; ++i)
                l.push_back(
                    format.BuildTextRecord(BenchText::kText, BenchText::kLevel, &now, 0, nullptr));
        {
            // Stores bare pointers and never releases them, so pushing the same records in all
            // three rounds is harmless.
            SpinQueue spin;
            c = timer.Time(threads, n,
                           [&](int t, unsigned i) { spin.Push(records[size_t(t)][i]); });
            Add("proto-spin-push", threads, c.medianNs, c.meanNs);
        }
        {
            std::vector<std::vector<SNode>> nodes(static_cast<size_t>(threads));
            // An SNode holds an atomic and can be neither copied nor moved, so a whole new vector
            // is moved in rather than the old one resized.
            for (auto& l : nodes)
                l = std::vector<SNode>(n);
            XchgQueue list;
            // Later rounds push the same nodes again and relink them, which works only because
            // nothing here walks the list.
            c = timer.Time(threads, n,
                           [&](int t, unsigned i)
                           {
                               SNode& node = nodes[size_t(t)][i];
                               node.record = records[size_t(t)][i];
                               list.Push(&node);
                           });
            Add("proto-xchg-push", threads, c.medianNs, c.meanNs);
        }
        // Each record is released once, from the lists that own it, after both queues are gone.
        for (auto& l : records)
            for (LogRecord* r : l)
                ReleaseThrough(r);
    }
}

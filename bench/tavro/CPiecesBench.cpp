/*
 * Times the single steps of the logging path, on the calling side and on the worker's side, and
 * puts the median and mean of each into the result table. Each step is a small body given to
 * CCallTimer, usually with an untimed step that restores the starting state before each of its
 * three rounds. The bodies share blocks or records through lists indexed by thread and call, so
 * call i of thread t touches only its own slot. A pushed record belongs to the queue, and the
 * helpers keep list and queue from both freeing it. The heap footprint is measured apart, by
 * comparing heap statistics around a filled queue.
 */
#include "CPiecesBench.h"
#include "BenchText.h"
#include "CCallTimer.h"
#include "CLogFile.h"
#include "CLogFormat.h"
#include "HeapCheck.h"
#include "RecordHeap.h"
#include "CLocalClock.h"
#include "CTickClock.h"
#include "CTickResolver.h"
#include "CLocks.h"
#include "RecordQueue.h"
#include <vector>

namespace
{
// Block size for the raw heap pieces, and the calculated record size reported beside the measured
// heap use.
const size_t kRecordBytes = 64 + sizeof(BenchText::kText); // header + text + NUL

// Records built beforehand for the pieces that take them, one list per thread.
typedef std::vector<std::vector<LogRecord*>> RecordLists;

// Being volatile, it is loaded anew at every call, so the quotient can't be worked out at compile
// time.
volatile uint64_t g_ticks = 123456789;

// The clock's split of a second into milliseconds, in 64 and in 32 bits; out
// of line so that every call divides.
__attribute__((noinline)) unsigned Divide64()
{
    return unsigned(g_ticks / 10000u);
}

// The value is cut to its low 32 bits before the division, so the result matches Divide64 only for
// dividends below 2^32; 123456789 fits, and both give 12345.
__attribute__((noinline)) unsigned Divide32()
{
    return uint32_t(g_ticks) / 10000u;
}

// Entries may be null here, in new lists or after DrainPushed, and go to ReleaseThrough as they
// are.
void ReleaseAll(RecordLists& lists)
{
    for (auto& l : lists)
        for (LogRecord*& r : l)
        {
            ReleaseThrough(r);
            // Clearing the slot lets the lists be released again, by the next round or the final
            // cleanup, without freeing a record twice.
            r = nullptr;
        }
}

// Makes every slot hold a fresh record, releasing old ones first so that repeated rounds don't
// pile up memory. As a before step it runs on the controlling thread, so the timed threads meet
// records that another thread built.
void Rebuild(RecordLists& lists, const CLogFormat& format, const SYSTEMTIME& time)
{
    ReleaseAll(lists);
    for (auto& l : lists)
        for (LogRecord*& r : l)
            r = format.BuildTextRecord(BenchText::kText, BenchText::kLevel, &time, 0, nullptr);
}

// Used between rounds and after the last one, when the timed threads have been joined and nothing
// is pushing any more.
void Drain(RecordQueue& queue)
{
    RecordQueue::ReleaseChain(queue.TakeChain());
}

// Frees what the queue holds and forgets the lists' records, which the
// queue owned once pushed.
void DrainPushed(RecordQueue& queue, RecordLists& lists)
{
    // From here until the loop ends the lists hold pointers to freed records. Without the
    // clearing, a following ReleaseAll or Rebuild would free them again.
    Drain(queue);
    for (auto& l : lists)
        for (LogRecord*& r : l)
            r = nullptr;
}
} // namespace

CPiecesBench::CPiecesBench(const CCycleClock& clock, CResultTable& table, unsigned callsPerThread)
    : m_clock(clock), m_table(table), m_calls(callsPerThread)
{
}

void CPiecesBench::RunHostPieces()
{
    const unsigned n = m_calls;
    // Building the timer measures the cost of its own two clock reads, which is then taken off the
    // figures of every piece.
    const CCallTimer timer(m_clock);
    auto add = [this](const char* piece, int threads, const CallCost& c)
    {
        const std::string w = std::string("piece-") + piece;
        m_table.Add(w, "tavro", threads, "median_ns", c.medianNs);
        m_table.Add(w, "tavro", threads, "mean_ns", c.meanNs);
    };
    // The key has to equal the name that add builds for the first piece, "piece-" plus "qpc".
    m_table.Describe("piece-qpc", "pieces of the host path, timed alone (static copies; "
                                  "best of 3 rounds)");

    add("qpc", 1,
        timer.Time(1, n,
                   [](int, unsigned)
                   {
                       LARGE_INTEGER c;
                       QueryPerformanceCounter(&c);
                   }));
    add("precise-time", 1,
        timer.Time(1, n,
                   [](int, unsigned)
                   {
                       FILETIME f;
                       GetSystemTimePreciseAsFileTime(&f);
                   }));
    // The worker's side of the counter clock: a stamp turned into a local
    // time by a resolver that holds the current second, as the worker's does.
    CTickResolver resolver;
    // The stamp is made inside the body because Resolve works on it in place. The figure therefore
    // includes one tick-clock call, to be subtracted for the resolving alone. The resolver keeps
    // its state from call to call, and just one thread uses it.
    add("tick-resolve", 1,
        timer.Time(1, n,
                   [&resolver](int, unsigned)
                   {
                       SYSTEMTIME t;
                       CTickClock::Stamp(&t);
                       resolver.Resolve(&t);
                   }));
    // The results are thrown away; the volatile read inside the functions keeps the calls from
    // being dropped.
    add("divide-64bit", 1, timer.Time(1, n, [](int, unsigned) { Divide64(); }));
    add("divide-32bit", 1, timer.Time(1, n, [](int, unsigned) { Divide32(); }));
    for (int threads : {1, 4})
    {
        add("local-clock", threads,
            timer.Time(threads, n,
                       [](int, unsigned)
                       {
                           SYSTEMTIME t;
                           CLocalClock::Now(&t);
                       }));
        add("tick-clock", threads,
            timer.Time(threads, n,
                       [](int, unsigned)
                       {
                           SYSTEMTIME t;
                           CTickClock::Stamp(&t);
                       }));
        add("get-local-time", threads,
            timer.Time(threads, n,
                       [](int, unsigned)
                       {
                           SYSTEMTIME t;
                           GetLocalTime(&t);
                       }));
    }

    for (int threads : {1, 4})
    {
        // The slots are sized beforehand, so the vectors never allocate inside a timed body, and
        // each thread writes only to its own list, so no lock is needed.
        std::vector<std::vector<void*>> blocks(size_t(threads), std::vector<void*>(n, nullptr));
        auto freeBlocks = [&]()
        {
            for (auto& l : blocks)
                for (void*& b : l)
                {
                    dlfree(b);
                    b = nullptr;
                }
        };
        // Runs on the controlling thread, so heap-free times the release of blocks that a
        // different thread allocated.
        auto allocateBlocks = [&]()
        {
            freeBlocks();
            for (auto& l : blocks)
                for (void*& b : l)
                    b = dlmalloc(kRecordBytes);
        };
        add("heap-alloc", threads,
            timer.Time(
                threads, n,
                [&](int t, unsigned i) { blocks[size_t(t)][i] = dlmalloc(kRecordBytes); },
                freeBlocks));
        add("heap-free", threads,
            timer.Time(
                threads, n,
                [&](int t, unsigned i)
                {
                    dlfree(blocks[size_t(t)][i]);
                    blocks[size_t(t)][i] = nullptr;
                },
                allocateBlocks));
        freeBlocks();
    }

    // Allocation into warm memory: every second block freed, then the holes
    // filled again, so the heap neither grows nor touches a new page.
    {
        // Blocks at odd indexes stay allocated throughout, which keeps freed neighbours from
        // merging into larger holes. With n = 1000 there are 2000 blocks; the even ones, 0 to
        // 1998, are freed, and call i refills slot 2i.
        std::vector<void*> blocks(size_t(n) * 2, nullptr);
        for (void*& b : blocks)
            b = dlmalloc(kRecordBytes);
        add("heap-alloc-warm", 1,
            timer.Time(
                1, n, [&](int, unsigned i) { blocks[size_t(i) * 2] = dlmalloc(kRecordBytes); },
                [&]()
                {
                    for (size_t i = 0; i < blocks.size(); i += 2)
                    {
                        dlfree(blocks[i]);
                        blocks[i] = nullptr;
                    }
                }));
        for (void* b : blocks)
            dlfree(b);
    }

    // The first write to each 4 KiB page of memory fresh from the system: what
    // a growing heap pays once per page.
    {
        // At most 16384 pages, or 64 MiB. With n = 20000 the piece makes 16384 calls, not 20000,
        // so the body never writes past the region.
        const size_t bytes = size_t(n < 16384 ? n : 16384) * 4096;
        char* region = nullptr;
        add("page-first-touch", 1,
            timer.Time(
                1, unsigned(bytes / 4096), [&](int, unsigned i) { region[size_t(i) * 4096] = 1; },
                [&]()
                {
                    // Each round needs a new region, since a page once written costs no first
                    // touch again. MEM_RELEASE requires a size of 0.
                    if (region)
                        VirtualFree(region, 0, MEM_RELEASE);
                    region = static_cast<char*>(
                        VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
                }));
        if (region)
            VirtualFree(region, 0, MEM_RELEASE);
    }

    CLogFormat format;
    format.Prepare("BENCH", 0xF, 0, 1024);
    // One fixed time serves the records built from it, which keeps the clock's cost out of
    // build-record.
    SYSTEMTIME now;
    CLocalClock::Now(&now);
    for (int threads : {1, 4})
    {
        RecordLists records(size_t(threads), std::vector<LogRecord*>(n, nullptr));
        add("build-record", threads,
            timer.Time(
                threads, n,
                [&](int t, unsigned i)
                {
                    records[size_t(t)][i] = format.BuildTextRecord(
                        BenchText::kText, BenchText::kLevel, &now, 0, nullptr);
                },
                [&]() { ReleaseAll(records); }));
        // Needed before the queue pieces: their before step starts with DrainPushed, which forgets
        // the lists' records without releasing them, so records still held here would leak.
        ReleaseAll(records);

        RecordQueue queue;
        add("queue-push", threads,
            timer.Time(
                threads, n, [&](int t, unsigned i) { (void)queue.Push(records[size_t(t)][i]); },
                [&]()
                {
                    // The order matters. After a round the queue owns the records, so they are
                    // drained and forgotten first; Rebuild, run first, would release records still
                    // linked in the queue.
                    DrainPushed(queue, records);
                    Rebuild(records, format, now);
                }));
        DrainPushed(queue, records);

        CSimpleLock lock;
        // The guard lives just as long as the body, so both taking and leaving the lock are timed.
        // All threads share this one lock, so the figure for 4 threads includes contention.
        add("critical-section", threads,
            timer.Time(threads, n, [&](int, unsigned) { CLocks hold(lock); }));

        // The whole host path of a passing text message, without the worker.
        RecordQueue pathQueue;
        // Each record goes straight into the queue and is kept in no list, so Drain alone cleans
        // up between rounds.
        add("host-path", threads,
            timer.Time(
                threads, n,
                [&](int, unsigned)
                {
                    SYSTEMTIME t;
                    CLocalClock::Now(&t);
                    (void)pathQueue.Push(format.BuildTextRecord(BenchText::kText, BenchText::kLevel,
                                                                &t, 0, nullptr));
                },
                [&]() { Drain(pathQueue); }));
        Drain(pathQueue);
    }

    // The queue's shared head word alone, at the rhythm of logging calls:
    // each thread builds its record (untimed, with the clock's reading, in
    // its own cache) right before it pushes it, as a call does, so that the
    // push meets the record in its own core's cache. Its tail at 8 threads
    // is the floor under the logging call's.
    for (int threads : {1, 4, 8})
    {
        RecordLists records(size_t(threads), std::vector<LogRecord*>(n, nullptr));
        RecordQueue queue;
        const CallCost c = timer.TimePrepared(
            threads, n,
            [&](int t, unsigned i)
            {
                SYSTEMTIME time;
                CLocalClock::Now(&time);
                // The slot is overwritten without a release, which is right only because the
                // before step has already drained the queue and cleared the lists.
                records[size_t(t)][i] =
                    format.BuildTextRecord(BenchText::kText, BenchText::kLevel, &time, 0, nullptr);
            },
            [&](int t, unsigned i) { (void)queue.Push(records[size_t(t)][i]); },
            [&]() { DrainPushed(queue, records); });
        add("queue-push-spaced", threads, c);
        // The add helper stores just median and mean, so the 99th percentile is added here, with
        // the "piece-" prefix written out.
        m_table.Add("piece-queue-push-spaced", "tavro", threads, "p99_ns", c.p99Ns);
        DrainPushed(queue, records);
    }
}

// Everything here is timed on one thread. The rendering pieces leave the records intact and share
// one set; record-release and worker-path use theirs up and rebuild them before each round. The
// file is overwritten and finally deleted, so it must be a scratch file.
void CPiecesBench::RunWorkerPieces(const std::wstring& file)
{
    const unsigned n = m_calls;
    const CCallTimer timer(m_clock);
    m_table.Describe("piece-render", "pieces of the worker's path, timed alone (static copies; "
                                     "best of 3 rounds)");
    CLogFormat format;
    format.Prepare("BENCH", 0xF, 0, 1024);
    SYSTEMTIME now;
    CLocalClock::Now(&now);
    RecordLists records(1, std::vector<LogRecord*>(n, nullptr));
    Rebuild(records, format, now);
    auto add = [this](const char* piece, const CallCost& c)
    {
        const std::string w = std::string("piece-") + piece;
        m_table.Add(w, "tavro", 1, "median_ns", c.medianNs);
        m_table.Add(w, "tavro", 1, "mean_ns", c.meanNs);
    };

    // Each record once, as the worker meets them (not in the cache).
    add("render", timer.Time(1, n,
                             [&](int, unsigned i)
                             {
                                 // These two outputs are requested here but not in render-hot, so
                                 // the two figures differ by that as well as by the cache.
                                 double precise = 0.0;
                                 const char* message = nullptr;
                                 FormatBuffer* b =
                                     format.FormatRecord(records[0][i], &precise, &message);
                                 if (b)
                                     b->release(b);
                             }));
    // The same record over and over: the rendering with the record in cache.
    add("render-hot", timer.Time(1, n,
                                 [&](int, unsigned)
                                 {
                                     FormatBuffer* b =
                                         format.FormatRecord(records[0][0], nullptr, nullptr);
                                     if (b)
                                         b->release(b);
                                 }));

    // One rendered line, written through the 4 MiB cache to a real file.
    CLogFile out;
    // If the file can't be opened, the piece is left out and adds no row to the table.
    if (out.Open(file.c_str(), CREATE_ALWAYS, 0xFFFFFFFFu, 4u << 20))
    {
        FormatBuffer* line = format.FormatRecord(records[0][0], nullptr, nullptr);
        // The line is copied so that its buffer can go back before the timing starts. Over three
        // rounds, 12n copies of it are written.
        std::vector<char> text(line->text, line->text + line->length);
        line->release(line);
        add("file-write", timer.Time(1, n * 4,
                                     [&](int, unsigned)
                                     { (void)out.CachedWrite(text.data(), DWORD(text.size())); }));
        out.Close();
    }
    add("record-release", timer.Time(
                              1, n,
                              [&](int, unsigned i)
                              {
                                  ReleaseThrough(records[0][i]);
                                  records[0][i] = nullptr;
                              },
                              [&]() { Rebuild(records, format, now); }));

    // Render, write and release per record, as the worker does for each.
    if (out.Open(file.c_str(), CREATE_ALWAYS, 0xFFFFFFFFu, 4u << 20))
    {
        const CallCost c = timer.Time(
            1, n,
            [&](int, unsigned i)
            {
                LogRecord* r = records[0][i];
                FormatBuffer* b = format.FormatRecord(r, nullptr, nullptr);
                if (b)
                {
                    (void)out.CachedWrite(b->text, DWORD(b->length));
                    b->release(b);
                }
                // The record is released even when no buffer came back, and only after the
                // rendering has finished with it.
                ReleaseThrough(r);
                records[0][i] = nullptr;
            },
            [&]() { Rebuild(records, format, now); });
        add("worker-path", c);
        // A rate follows from total time, hence the mean and not the median: a mean of 500 ns
        // gives 2,000,000 records per second. The test avoids a division by zero.
        if (c.meanNs > 0)
            m_table.Add("piece-worker-path", "tavro", 1, "records_per_s", 1e9 / c.meanNs);
        out.Close();
    }
    ReleaseAll(records);
    DeleteFileW(file.c_str());
}

// Reads the heap's use before and after filling a queue and divides the growth by records, which
// must not be 0. Other allocations from the same heap between the two readings would be counted
// too. Without TAVRO_BENCH_HEAP_STATS it does nothing.
void CPiecesBench::RunHeapFootprint(unsigned records)
{
#if defined(TAVRO_BENCH_HEAP_STATS)
    m_table.Describe("heap-per-record",
                     "record heap while records wait in a queue (static copy of the heap)");
    CLogFormat format;
    format.Prepare("BENCH", 0xF, 0, 1024);
    SYSTEMTIME now;
    CLocalClock::Now(&now);
    DlHeapStats before = {};
    DlHeapStats after = {};
    if (!dlheap_check(&before))
        return;
    RecordQueue queue;
    for (unsigned i = 0; i < records; ++i)
        (void)queue.Push(
            format.BuildTextRecord(BenchText::kText, BenchText::kLevel, &now, 0, nullptr));
    // The second reading must come while the queue still holds its records. Its result is acted on
    // only after the drain, so a failed check doesn't leave them allocated.
    const bool ok = dlheap_check(&after);
    Drain(queue);
    if (!ok)
        return;
    // For example, growth of 160,000 bytes over 1000 records is reported as 160. Converting before
    // subtracting also lets a shrinking heap show as a negative figure.
    m_table.Add("heap-per-record", "tavro", 1, "in_use_bytes",
                (double(after.inUseBytes) - double(before.inUseBytes)) / records);
    m_table.Add("heap-per-record", "tavro", 1, "record_bytes", double(kRecordBytes));
#else
    (void)records;
#endif
}

/*
 * Times logging from a common start until Close has returned, then reads the log file back to
 * compare its lines with what the calls reported. Run lines its threads up behind a start flag and
 * closes the target only after all of them are joined. RunParts queues its records while
 * CWorkerHold blocks the worker, then times the delivery by itself. Both fill in the file's
 * figures through CountLines, and LostLines weighs such figures against the accepted and refused
 * calls.
 */
#include "CThroughputBench.h"
#include "BenchText.h"
#include "CCycleClock.h"
#include "CTavroTarget.h"
#include "CWorkerHold.h"
#include <windows.h>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace
{
// The text of the worker's notice, after its count.
const char kDropNotice[] = " messages were dropped: the queue was full";

// Complete lines from begin to end: adds the notices among them to count.
void CountNotices(const char* begin, const char* end, LogFileCount& count)
{
    const size_t length = sizeof kDropNotice - 1;
    const std::boyer_moore_horspool_searcher<const char*> notice(kDropNotice, kDropNotice + length);
    for (const char* p = begin;;)
    {
        const char* hit = std::search(p, end, notice);
        if (hit == end)
            return;
        // Walks back over the number in front of the text, not past begin: for "12 messages were
        // dropped" it stops at the 1 and adds 12 to dropped. A hit with no digit before it is not
        // counted as a notice.
        const char* digits = hit;
        while (digits > begin && digits[-1] >= '0' && digits[-1] <= '9')
            --digits;
        if (digits < hit)
        {
            ++count.notices;
            count.dropped += strtoull(digits, nullptr, 10);
        }
        p = hit + length;
    }
}
} // namespace

bool CThroughputBench::Run(ILogTarget& target, const std::wstring& file, int threads,
                           unsigned perThread, double budgetSeconds, Throughput& result)
{
    TargetSetup setup;
    setup.file = file;
    setup.level = 3;
    setup.ring = false;
    setup.callback = TavroCallbackInfo{nullptr, 0, 0};
    if (!target.Open(setup))
        return false;

    std::atomic<int> ready(0);
    std::atomic<bool> go(false);
    std::atomic<bool> stop(false);
    std::atomic<int> done(0);
    std::atomic<uint64_t> accepted(0);
    std::atomic<uint64_t> refused(0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(
            [&, t]()
            {
                // Gives each thread its own range of message numbers: with perThread 1000, thread
                // 2 logs 2000 to 2999.
                const unsigned base = unsigned(t) * perThread;
                ready.fetch_add(1);
                while (!go.load(std::memory_order_acquire))
                    YieldProcessor();
                unsigned i = 0;
                unsigned taken = 0;
                while (i < perThread)
                {
                    // Looks at i = 0, 256, 512 and so on, which keeps the flag out of most calls;
                    // up to 256 more calls can follow before a thread notices the stop.
                    if (i % kStopCheck == 0 && stop.load(std::memory_order_relaxed))
                        break;
                    if (target.Text(base + i))
                        ++taken;
                    ++i;
                }
                // The local counts are added once after the loop, so the threads don't contend for
                // a shared counter while they log.
                accepted.fetch_add(taken);
                refused.fetch_add(i - taken);
                done.fetch_add(1);
            });
    // The clock starts only when every thread has reached the start flag, which keeps thread
    // creation out of the figures.
    while (ready.load() < threads)
        Sleep(0);
    const double start = CCycleClock::Seconds();
    go.store(true, std::memory_order_release);
    while (done.load(std::memory_order_acquire) < threads)
    {
        YieldProcessor();
        if (CCycleClock::Seconds() - start >= budgetSeconds)
            stop.store(true, std::memory_order_relaxed);
    }
    const double lastReturn = CCycleClock::Seconds();
    for (std::thread& w : workers)
        w.join();
    // Close must not overlap a logging call, hence the joins before it. The end time is taken
    // after it, so seconds includes delivering the queue while hostSeconds does not.
    target.Close();
    const double end = CCycleClock::Seconds();

    result.seconds = end - start;
    result.hostSeconds = lastReturn - start;
    result.accepted = accepted.load();
    result.refused = refused.load();
    // Cleared here because CountLines leaves its result untouched when the file can't be opened.
    result.file = LogFileCount{0, 0, 0, 0};
    CountLines(file, result.file);
    return true;
}

bool CThroughputBench::RunParts(const std::wstring& file, unsigned records, PipelineParts& result)
{
    // Declared before target and so destroyed after it: the logger's callback carries a pointer to
    // this object.
    CWorkerHold hold;
    if (!hold.IsValid())
        return false;
    CTavroTarget target;
    TargetSetup setup;
    setup.file = file;
    setup.level = BenchText::kLevel;
    setup.ring = false;
    setup.callback = hold.Callback();
    if (!target.Open(setup))
        return false;
    // Record 0 brings the worker into the callback. Only once it waits there do the timed calls
    // below measure the host's side alone.
    if (!target.Text(0) || !hold.WaitHeld(10000))
    {
        // A worker already in the callback would otherwise wait on while target is destroyed.
        hold.Release();
        return false;
    }
    // Starts at 1 for the record that holds the worker, hence the + 1 in refused: of 1000 further
    // records with 990 taken, accepted is 991 and refused 10.
    uint64_t accepted = 1;
    const double start = CCycleClock::Seconds();
    for (unsigned i = 0; i < records; ++i)
        if (target.Text(i + 1))
            ++accepted;
    const double queued = CCycleClock::Seconds();
    // No callback from here on: the worker renders and writes only.
    const TavroCallbackInfo none = {nullptr, 0, 0};
    Tavro_SetCallBack(target.Logger(), &none);
    const double released = CCycleClock::Seconds();
    hold.Release();
    target.Close();
    const double end = CCycleClock::Seconds();
    result.hostSeconds = queued - start;
    result.drainSeconds = end - released;
    result.accepted = accepted;
    result.refused = uint64_t(records) + 1 - accepted;
    result.file = LogFileCount{0, 0, 0, 0};
    CountLines(file, result.file);
    return true;
}

bool CThroughputBench::CountLines(const std::wstring& file, LogFileCount& count)
{
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    count = LogFileCount{0, 0, 0, 0};
    // A line cut by the end of one read is kept at the front for the next.
    std::vector<char> chunk(1 << 20);
    size_t kept = 0;
    DWORD got = 0;
    while (ReadFile(h, chunk.data() + kept, DWORD(chunk.size() - kept), &got, nullptr) && got)
    {
        count.bytes += got;
        const char* begin = chunk.data();
        const char* end = begin + kept + got;
        // The kept bytes hold no LF, so the search for line ends starts behind them.
        const char* p = begin + kept;
        const char* lineEnd = begin; // past the last LF
        while ((p = static_cast<const char*>(memchr(p, '\n', size_t(end - p)))) != nullptr)
        {
            ++count.lines;
            lineEnd = ++p;
        }
        // Only complete lines are searched, so a notice split between two reads is counted once,
        // when its line is whole.
        CountNotices(begin, lineEnd, count);
        kept = size_t(end - lineEnd);
        // With the buffer full, the next read would ask for 0 bytes and end the loop early. The
        // line is still counted when its LF arrives.
        if (kept == chunk.size())
            kept = 0; // a line longer than the buffer: no notice
        memmove(chunk.data(), lineEnd, kept);
    }
    CloseHandle(h);
    return true;
}

uint64_t CThroughputBench::LostLines(uint64_t accepted, uint64_t refused, const LogFileCount& file)
{
    // Notices are lines too but no accepted message. With 100 accepted, 5 refused and 101 lines,
    // one of them a notice of 3, no message line is missing and 2 refusals are untold: the result
    // is 2. Subtracting the smaller from the larger keeps the unsigned values from wrapping.
    const uint64_t messageLines = file.lines - file.notices;
    const uint64_t missing =
        accepted > messageLines ? accepted - messageLines : messageLines - accepted;
    const uint64_t untold =
        refused > file.dropped ? refused - file.dropped : file.dropped - refused;
    return missing + untold;
}

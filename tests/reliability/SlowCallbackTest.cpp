// A host callback far slower than the threads that log.
#include "CSequenceLedger.h"
#include "CWatchdog.h"
#include "ReliabilityScale.h"
#include "TavroTestSupport.h"
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

using namespace tavro_test;

namespace
{
const unsigned kThreads = 4;
// Per thread, so a run logs 4 x 300 = 1200 records in the short build and 4 x 5000 = 20000 in the
// long one.
const int kEach = Scaled(300, 5000);

struct SlowSink
{
    CSequenceLedger ledger{kThreads};
    // Plain, unlike seen: the test reads it only after Close has returned and the logger is
    // released.
    uint64_t unreadable = 0;
    std::atomic<unsigned> seen{0}; // read while the worker runs

    static void CALLBACK Callback(const TavroCallbackData* d, UINT_PTR user1, UINT_PTR)
    {
        SlowSink* self = reinterpret_cast<SlowSink*>(user1);
        unsigned thread = 0, number = 0;
        // Reads back the tag that the logging threads format: "s03 0000299" gives thread 3, number
        // 299. Whatever follows the number is ignored.
        if (sscanf(d->message, "s%2u %7u", &thread, &number) == 2)
            self->ledger.Note(thread, number);
        else
            ++self->unreadable;
        ++self->seen;
        Sleep(1);
    }
};

double Milliseconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to, const LARGE_INTEGER& f)
{
    // The product is already a double, so fractions survive: 25000 ticks at 10 MHz give 2.5 ms.
    return double(to.QuadPart - from.QuadPart) * 1000.0 / double(f.QuadPart);
}
} // namespace

// Proves: while the callback sleeps 1 ms per record and falls far behind, the
// logging calls of 4 threads never wait for the worker (no call comes near a
// second; the figures show the real spread), and Close(0) still delivers every
// message, in order per thread, to the callback and the file.
TEST(RELIABILITY_SUITE(SlowCallback), LoggingThreadsDoNotWaitAndCloseDeliversEverything)
{
    // Declared before the logger, so that it is destroyed after it: the callback holds its
    // address.
    SlowSink sink;
    FileLogger log(&SlowSink::Callback, &sink, TAVRO_LEVEL_VERBOSE, L"slow.log");
    ITavro* obj = log.obj.get();
    ASSERT_NE(nullptr, obj);
    ASSERT_EQ(1, log.Open());

    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    // One list per thread, sized before the threads start, so each push_back touches only its own
    // thread's list and needs no lock.
    std::vector<std::vector<double>> calls(kThreads);
    std::atomic<int> refused{0};
    CWatchdog watchdog(kLongRun ? 280000 : 60000, "the slow-callback run");
    LARGE_INTEGER start, logged, closed;
    QueryPerformanceCounter(&start);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                char tag[16];
                for (int i = 0; i < kEach; ++i)
                {
                    snprintf(tag, sizeof tag, "s%02u %07d", t, i);
                    LARGE_INTEGER a, b;
                    QueryPerformanceCounter(&a);
                    // Odd numbers take the raw call, even ones the formatting call, so both paths
                    // are timed. The next pass overwrites tag; a queued record that still pointed
                    // at it would show up as a wrong number in the ledger.
                    const int ok =
                        i % 2 ? Tavro_LogRawStrA(obj, 3, tag) : obj->LogFmtStrA(3, "%s", tag);
                    QueryPerformanceCounter(&b);
                    refused += ok != 1;
                    calls[t].push_back(Milliseconds(a, b, frequency));
                }
            });
    for (auto& t : threads)
        t.join();
    QueryPerformanceCounter(&logged);
    // Taken before Close, which drains the queue and would make this the full count.
    const unsigned deliveredWhileLogging = sink.seen.load();
    EXPECT_EQ(1, Tavro_Close(obj, 0));
    QueryPerformanceCounter(&closed);
    log.obj.reset();

    std::vector<double> all;
    for (auto& c : calls)
        all.insert(all.end(), c.begin(), c.end());
    std::sort(all.begin(), all.end());
    // With 1200 calls the index is 1200 * 999 / 1000 = 1198, the second slowest; with 20000 it is
    // 19980.
    const double worst = all.back(), p999 = all[all.size() * 999 / 1000];

    EXPECT_EQ(0, refused.load());
    EXPECT_EQ(0u, sink.unreadable);
    EXPECT_TRUE(sink.ledger.Complete(kEach)) << sink.ledger.Describe();
    EXPECT_LT(worst, 1000.0) << "a logging call waited for the worker";
    const std::string file = ReadWholeFile(log.path);
    // An exact count: a lost message fails it, and so does any additional line in the file.
    EXPECT_EQ(size_t(kThreads * kEach), size_t(std::count(file.begin(), file.end(), '\n')));
    printf("[ figures  ] %u threads x %d messages, callback 1 ms each: logging took %.1f ms "
           "(%u delivered meanwhile), calls max %.3f ms, 99.9%% %.3f ms, median %.4f ms; "
           "drain at Close %.2f s\n",
           kThreads, kEach, Milliseconds(start, logged, frequency), deliveredWhileLogging, worst,
           p999, all[all.size() / 2], Milliseconds(logged, closed, frequency) / 1000.0);
}

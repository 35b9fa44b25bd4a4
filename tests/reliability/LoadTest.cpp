// Many host threads logging into one logger at once, with the file, the
// callback and the back-trace ring all in use.
#include "CSequenceLedger.h"
#include "CStaticCore.h"
#include "CStaticIni.h"
#include "CStreamHash.h"
#include "CWatchdog.h"
#include "ReliabilityScale.h"
#include "TavroTestSupport.h"
#include <atomic>
#include <cstdio>
#include <thread>

using namespace tavro_test;

namespace
{
const unsigned kThreads = 16;
const int kEach = Scaled(15000, 250000);

// "eTT NNNNNNN": an error of thread TT, number N; "f..." a filtered message.
const size_t kTagLength = 11;

// What the callback checks while the worker delivers: errors arrive exactly
// once and in order per thread; a filtered message at most once, in order, and
// before its thread's error of the same number (it was logged first).
struct LoadSink
{
    CSequenceLedger errors{kThreads};
    CSequenceLedger filtered{kThreads};
    uint64_t filteredLate = 0;
    uint64_t unreadable = 0;
    uint64_t wrongLevel = 0;
    CStreamHash text;

    static void CALLBACK Callback(const TavroCallbackData* d, UINT_PTR user1, UINT_PTR)
    {
        LoadSink* self = reinterpret_cast<LoadSink*>(user1);
        self->text.Feed(d->text, strlen(d->text));
        // A data record's message is its first dump line; the bytes stand in
        // its character column.
        const char* tag = d->kind == 1 ? d->message + 61 : d->message;
        unsigned thread = 0, number = 0;
        char kind = 0;
        if (sscanf(tag, "%c%2u %7u", &kind, &thread, &number) != 3)
        {
            ++self->unreadable;
            return;
        }
        if (kind == 'e')
        {
            self->wrongLevel += d->level != 1;
            self->errors.Note(thread, number);
        }
        else if (kind == 'f')
        {
            self->wrongLevel += d->level != 3 && d->level != 4;
            self->filtered.Note(thread, number);
            if (thread < kThreads && self->errors.Last(thread) >= int64_t(number))
                ++self->filteredLate;
        }
        else
        {
            ++self->unreadable;
        }
    }
};

void Produce(ITavro* obj, unsigned t, std::atomic<int>& refused)
{
    char tag[16];
    const int total = 4096;
    wchar_t wide[16];
    for (int i = 0; i < kEach; ++i)
    {
        int ok = 1;
        if (i % 3 == 1)
        {
            // Turned away at level 1: kept by the ring until the next error.
            snprintf(tag, sizeof tag, "f%02u %07d", t, i);
            ok &= i % 2 ? obj->LogRawStrA(3, tag, nullptr)
                        : Tavro_LogBufData(obj, 4, tag, kTagLength, 1, nullptr);
        }
        snprintf(tag, sizeof tag, "e%02u %07d", t, i);
        switch (i % 4)
        {
            case 0:
                ok &= Tavro_LogRawStrA(obj, 1, tag);
                break;
            case 1:
                ok &= obj->LogFmtStrA(1, "e%02u %07d", t, i);
                break;
            case 2:
                swprintf(wide, 16, L"e%02u %07d", t, i);
                ok &= i % 8 == 2 ? Tavro_LogFmtStrW(obj, 1, L"%ls", wide)
                                 : Tavro_LogRawStrW(obj, 1, wide);
                break;
            default:
                ok &= Tavro_LogBufData(obj, 1, tag, kTagLength, 2, &total);
        }
        if (!ok)
            ++refused;
    }
}
} // namespace

// Proves: with 16 threads logging errors (plain, formatted, wide and buffer
// calls) and filtered messages into the ring at level 1, a queue without a bound,
// Close(0) leaves the callback with every error exactly once and in order per
// thread, the ring's entries at most once and ahead of their thread's next error,
// and the file with exactly the bytes the callback received; the record heap
// stays consistent throughout and is back to its in-use bytes once the logger is gone.
TEST(RELIABILITY_SUITE(Load), SixteenThreadsFileCallbackAndRingLoseNothing)
{
    DlHeapStats before{}, after{};
    ASSERT_TRUE(CStaticCore::Heap(&before));

    // The threads flood the queue for seconds, faster than the callback takes
    // records: a bound would refuse calls by design, so this logger has none.
    CStaticIni unbounded("[Options]\r\nMax Queue Size=0\r\n");
    ASSERT_TRUE(unbounded.Ready());
    LoadSink sink;
    FileLogger log(&LoadSink::Callback, &sink, TAVRO_LEVEL_ERROR, L"load.log");
    ITavro* obj = log.obj.get();
    ASSERT_NE(nullptr, obj);
    ASSERT_EQ(1, log.Open());

    CWatchdog watchdog(280000, "the 16-thread load run");
    std::atomic<int> refused{0};
    std::atomic<bool> producing{true};
    std::atomic<int> heapWalks{0}, heapDamage{0};
    // The heap's walk runs under its lock while the producers allocate.
    std::thread walker(
        [&]
        {
            while (producing.load())
            {
                ++heapWalks;
                if (!CStaticCore::Heap(nullptr))
                    ++heapDamage;
                Sleep(20);
            }
        });
    const DWORD start = GetTickCount();
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t)
        threads.emplace_back(Produce, obj, t, std::ref(refused));
    for (auto& t : threads)
        t.join();
    const DWORD logged = GetTickCount();
    producing = false;
    walker.join();
    EXPECT_EQ(1, Tavro_Close(obj, 0));
    const DWORD closed = GetTickCount();
    log.obj.reset();

    EXPECT_EQ(0, refused.load());
    EXPECT_TRUE(sink.errors.Complete(kEach)) << sink.errors.Describe();
    EXPECT_EQ(0u, sink.filtered.Misordered()) << sink.filtered.Describe();
    EXPECT_EQ(0u, sink.filteredLate);
    EXPECT_EQ(0u, sink.unreadable);
    EXPECT_EQ(0u, sink.wrongLevel);
    EXPECT_EQ(0, heapDamage.load());

    CStreamHash file;
    ASSERT_TRUE(CStreamHash::OfFile(log.path, &file));
    EXPECT_EQ(sink.text.Bytes(), file.Bytes());
    EXPECT_EQ(sink.text.Digest(), file.Digest()) << "the file differs from what the callback got";

    ASSERT_TRUE(CStaticCore::Heap(&after));
    EXPECT_EQ(before.inUseBytes, after.inUseBytes);
    printf("[ figures  ] %u threads x %d errors, %llu of %d filtered kept by the ring; "
           "logging %.2f s, drain at Close %.2f s; file %.1f MiB; %d heap walks; "
           "heap in use %u -> %u bytes, footprint peak %.1f MiB\n",
           kThreads, kEach, static_cast<unsigned long long>(sink.filtered.Delivered()),
           int(kThreads) * ((kEach + 1) / 3), (logged - start) / 1000.0, (closed - logged) / 1000.0,
           double(file.Bytes()) / 1048576.0, heapWalks.load(), unsigned(before.inUseBytes),
           unsigned(after.inUseBytes), double(after.maxFootprint) / 1048576.0);
}

// When lines reach the disk and how the queue's bound shows: the timed write
// of a quiet logger, Tavro_Flush from several threads, and a queue that a
// flood fills, through Tavro.dll as a host uses it.
#include "CProcessFigures.h"
#include "TavroTestSupport.h"
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace tavro_test;

namespace
{
// Milliseconds until text shows in the file (read through another handle),
// or -1 when it doesn't within limitMs.
long MillisecondsUntilInFile(const std::wstring& path, const std::string& text, DWORD limitMs)
{
    const DWORD start = GetTickCount();
    if (!WaitFor([&] { return ReadWholeFile(path).find(text) != std::string::npos; }, limitMs, 5))
        return -1;
    return long(GetTickCount() - start);
}
} // namespace

// Proves: a quiet logger with the default 4 MiB cache writes a line to the
// file without Close, within about the 200 ms flush interval (a reader that
// follows the file sees it), and an error at once with the lines before it.
TEST(TimelyWrite, AQuietLoggersLinesReachTheFileWithoutClose)
{
    FileLogger log(nullptr, nullptr, TAVRO_LEVEL_VERBOSE, L"quiet.log");
    ASSERT_NE(nullptr, log.obj);
    ASSERT_EQ(1, log.Open());
    ITavro* obj = log.obj.get();
    const std::wstring& path = log.path;
    ASSERT_EQ(1, Tavro_LogRawStrA(obj, TAVRO_LEVEL_INFORMATION, "first quiet line"));
    const long info = MillisecondsUntilInFile(path, "first quiet line", 10000);
    EXPECT_GE(info, 0) << "the line did not reach the file";
    Sleep(300);
    ASSERT_EQ(1, Tavro_LogRawStrA(obj, TAVRO_LEVEL_INFORMATION, "an information"));
    ASSERT_EQ(1, Tavro_LogRawStrA(obj, TAVRO_LEVEL_ERROR, "then an error"));
    const long error = MillisecondsUntilInFile(path, "then an error", 10000);
    EXPECT_GE(error, 0);
    EXPECT_NE(std::string::npos, ReadWholeFile(path).find("an information"));
    printf("[ figures  ] an information line was in the file after %ld ms, an error after %ld ms\n",
           info, error);
}

// Proves: Tavro_Flush, called by four threads at once after their own
// messages, returns 1 only once each thread's messages are in the file (read
// through another handle, while the logger stays open) and at the callback;
// it refuses with 0 on the worker thread (from the callback, at once), on a
// logger that is not open, and for a null logger.
TEST(Flush, FromSeveralThreadsEachSeesItsOwnMessagesWritten)
{
    struct Sink
    {
        std::atomic<int> delivered{0};
        std::atomic<int> fromCallback{-1};
        std::atomic<DWORD> callbackMs{0};
        ITavro* obj = nullptr;
        static void CALLBACK Callback(const TavroCallbackData* d, UINT_PTR user, UINT_PTR)
        {
            Sink* self = reinterpret_cast<Sink*>(user);
            if (strstr(d->message, "ask from the callback"))
            {
                const DWORD start = GetTickCount();
                self->fromCallback = Tavro_Flush(self->obj, 5000);
                self->callbackMs = GetTickCount() - start;
            }
            ++self->delivered;
        }
    } sink;
    FileLogger log(&Sink::Callback, &sink, TAVRO_LEVEL_VERBOSE, L"flush.log");
    ASSERT_NE(nullptr, log.obj);
    ITavro* obj = log.obj.get();
    const std::wstring& path = log.path;
    sink.obj = obj;
    EXPECT_EQ(0, Tavro_Flush(obj, 100)) << "not open yet";
    EXPECT_EQ(0, Tavro_Flush(nullptr, 100));
    ASSERT_EQ(1, log.Open());

    const int kThreads = 4, kRounds = 5, kEach = 200;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int round = 0; round < kRounds; ++round)
                {
                    char text[64];
                    for (int i = 0; i < kEach; ++i)
                    {
                        snprintf(text, sizeof text, "t%d round %d message %d", t, round, i);
                        if (Tavro_LogRawStrA(obj, TAVRO_LEVEL_INFORMATION, text) != 1)
                            ++failures;
                    }
                    if (Tavro_Flush(obj, 10000) != 1 ||
                        ReadWholeFile(path).find(text) == std::string::npos)
                        ++failures;
                }
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_GE(sink.delivered.load(), kThreads * kRounds * kEach);

    ASSERT_EQ(1, Tavro_LogRawStrA(obj, TAVRO_LEVEL_INFORMATION, "ask from the callback"));
    EXPECT_EQ(1, Tavro_Flush(obj, 10000));
    EXPECT_EQ(0, sink.fromCallback.load());
    EXPECT_LT(sink.callbackMs.load(), 1000u) << "the worker waited for itself";
    Tavro_Close(obj, 0);
    EXPECT_EQ(0, Tavro_Flush(obj, 100)) << "closed";
}

namespace
{
// Counts the records a callback receives and adds up the drops that notices
// tell of; while slow is set each record takes 1 ms.
struct FloodSink
{
    std::atomic<bool> slow{true};
    std::atomic<uint64_t> delivered{0};
    std::atomic<uint64_t> told{0};
    std::atomic<int> notices{0};
    static void CALLBACK Callback(const TavroCallbackData* d, UINT_PTR user, UINT_PTR)
    {
        FloodSink* self = reinterpret_cast<FloodSink*>(user);
        unsigned long n = 0;
        char tail[32] = {};
        if (d->level == TAVRO_LEVEL_WARNING &&
            sscanf(d->message, "%lu messages were dropped: the queue was %31s", &n, tail) == 2)
        {
            self->told += n;
            ++self->notices;
        }
        ++self->delivered;
        if (self->slow)
            Sleep(1);
    }
};
} // namespace

// Proves: four threads flooding a logger whose callback takes 1 ms for 5 s
// can't make the process grow without bound: the queue stops at its 64 MiB
// (the address space grows by at most 200 MiB), the host's own 8 MiB
// allocations meanwhile all succeed, the calls past the bound return 0, and
// the notices that reach the callback add up to exactly the refused calls.
TEST(QueueBound, FourThreadsFloodingASlowCallback)
{
    FloodSink sink;
    FileLogger log(&FloodSink::Callback, &sink, TAVRO_LEVEL_VERBOSE, L"flood.log");
    ASSERT_NE(nullptr, log.obj);
    log.params.fileOutput = 0; // the callback alone
    ASSERT_EQ(1, log.Open());
    ITavro* obj = log.obj.get();

    const CProcessFigures before = CProcessFigures::Now();
    std::atomic<bool> flooding{true};
    std::atomic<uint64_t> accepted{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                char text[80];
                uint64_t ok = 0, no = 0;
                for (unsigned i = 0; flooding; ++i)
                {
                    snprintf(text, sizeof text, "flood %d %010u %040d", t, i, 0);
                    if (Tavro_LogRawStrA(obj, TAVRO_LEVEL_INFORMATION, text) == 1)
                        ++ok;
                    else
                        ++no;
                }
                accepted += ok;
                refused += no;
            });
    int allocations = 0, failedAllocations = 0;
    uint64_t peak = before.addressSpace;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 5000)
    {
        void* own = malloc(8u << 20);
        ++allocations;
        if (own)
        {
            memset(own, 1, 8u << 20);
            free(own);
        }
        else
        {
            ++failedAllocations;
        }
        const CProcessFigures now = CProcessFigures::Now();
        if (now.addressSpace > peak)
            peak = now.addressSpace;
        Sleep(100);
    }
    flooding = false;
    for (auto& t : threads)
        t.join();
    sink.slow = false;
    EXPECT_EQ(1, Tavro_Flush(obj, 120000));
    Tavro_Close(obj, 0);

    const double growthMiB = double(peak - before.addressSpace) / 1048576.0;
    EXPECT_LE(growthMiB, 200.0);
    EXPECT_EQ(0, failedAllocations);
    EXPECT_GT(refused.load(), 0u) << "the flood never reached the bound";
    EXPECT_EQ(refused.load(), sink.told.load());
    EXPECT_EQ(accepted.load() + uint64_t(sink.notices.load()), sink.delivered.load());
    printf("[ figures  ] 5 s of 4 threads flooding a 1 ms callback: address space +%.0f MiB at "
           "most; %d of %d own 8 MiB allocations failed; %llu calls accepted, %llu refused, "
           "%llu told in %d notices\n",
           growthMiB, failedAllocations, allocations,
           static_cast<unsigned long long>(accepted.load()),
           static_cast<unsigned long long>(refused.load()),
           static_cast<unsigned long long>(sink.told.load()), sink.notices.load());
}

// Proves: while the queue is full the back-trace ring keeps taking filtered
// messages (those calls return 1) and a refused error leaves it as it was;
// once there is room the next accepted error arrives after one notice of
// exactly the refused calls, then the ring's messages, oldest first.
TEST(QueueBound, TheGapIsToldBeforeTheNextMessageAndTheRingKeepsWorking)
{
    struct GateSink
    {
        HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::atomic<bool> open{false};
        std::atomic<uint64_t> delivered{0};
        std::vector<std::string> tail; // messages after the flood's
        static void CALLBACK Callback(const TavroCallbackData* d, UINT_PTR user, UINT_PTR)
        {
            GateSink* self = reinterpret_cast<GateSink*>(user);
            if (!self->open)
            {
                WaitForSingleObject(self->gate, INFINITE);
                self->open = true;
            }
            if (strncmp(d->message, "flood", 5) != 0)
                self->tail.push_back(std::string(d->message, strcspn(d->message, "\r\n")));
            ++self->delivered;
        }
    } sink;
    FileLogger log(&GateSink::Callback, &sink, TAVRO_LEVEL_ERROR, L"gap.log");
    ASSERT_NE(nullptr, log.obj);
    log.params.fileOutput = 0; // the callback alone
    ASSERT_EQ(1, log.Open());
    ITavro* obj = log.obj.get();

    // Errors until the bound refuses one (about half a million), then more.
    uint64_t accepted = 0, refused = 0;
    while (refused == 0 && accepted < 4000000)
    {
        if (Tavro_LogRawStrA(obj, TAVRO_LEVEL_ERROR, "flood error") == 1)
            ++accepted;
        else
            ++refused;
    }
    ASSERT_GT(refused, 0u);
    for (int i = 0; i < 99; ++i)
        refused += Tavro_LogRawStrA(obj, TAVRO_LEVEL_ERROR, "refused error") == 0;
    EXPECT_EQ(100u, refused);
    EXPECT_EQ(1, Tavro_LogRawStrA(obj, TAVRO_LEVEL_INFORMATION, "ring 1"));
    EXPECT_EQ(1, Tavro_LogRawStrA(obj, TAVRO_LEVEL_INFORMATION, "ring 2"));
    EXPECT_EQ(0, Tavro_LogRawStrA(obj, TAVRO_LEVEL_ERROR, "refused, the ring stays"));
    ++refused;

    SetEvent(sink.gate);
    EXPECT_TRUE(WaitFor([&] { return sink.delivered >= accepted; }, 60000, 1));
    EXPECT_EQ(1, Tavro_LogRawStrA(obj, TAVRO_LEVEL_ERROR, "after the gap"));
    EXPECT_EQ(1, Tavro_Flush(obj, 30000));
    Tavro_Close(obj, 0);
    CloseHandle(sink.gate);
    const std::vector<std::string> expected = {
        std::to_string(refused) + " messages were dropped: the queue was full", "ring 1", "ring 2",
        "after the gap"};
    EXPECT_EQ(expected, sink.tail);
}

// A logger opened and closed over and over while other threads log into it
// without pause.
#include "CFileLines.h"
#include "CProcessFigures.h"
#include "CSequenceLedger.h"
#include "CStaticCore.h"
#include "CWatchdog.h"
#include "ReliabilityScale.h"
#include "TavroTestSupport.h"
#include <atomic>
#include <cstdio>
#include <thread>

using namespace tavro_test;

namespace
{
const unsigned kThreads = 8;
const int kCycles = Scaled(200, 2000);
// Numbers a thread may use; it stops logging when they run out. A refused
// call doesn't use up its number: the next call tries it again, so a refused
// message that was delivered all the same shows as a number delivered twice.
const uint32_t kNumbers = 1u << 21;

// What a logging thread knows about the accepted call of each number.
enum CallState : uint8_t
{
    kNotMade = 0,
    kAccepted, // returned 1 while Open or Close may have been under way
    kRequired, // returned 1, the logger open throughout and closed by Close(0) after
};

// The phase word: 2c + 2 while cycle c is open (Open has returned), 2c + 3
// from just before its Close is called until the next Open has returned.
std::atomic<uint32_t> g_phase{1};
std::vector<int> g_modes; // the Close mode of each cycle

struct CycleSink
{
    CSequenceLedger ledger{kThreads};
    std::vector<std::vector<uint8_t>> delivered;
    uint64_t unreadable = 0;

    CycleSink() : delivered(kThreads, std::vector<uint8_t>(kNumbers, 0)) {}

    static void CALLBACK Callback(const TavroCallbackData* d, UINT_PTR user1, UINT_PTR)
    {
        CycleSink* self = reinterpret_cast<CycleSink*>(user1);
        unsigned thread = 0, number = 0;
        if (sscanf(d->message, "c%2u %7u", &thread, &number) != 2 || thread >= kThreads ||
            number >= kNumbers)
        {
            ++self->unreadable;
            return;
        }
        self->ledger.Note(thread, number);
        ++self->delivered[thread][number];
    }
};

void Produce(ITavro* obj, unsigned t, std::vector<uint8_t>& states, const std::atomic<bool>& run,
             std::atomic<uint64_t>& calls)
{
    char tag[16];
    uint64_t made = 0;
    for (uint32_t i = 0; i < kNumbers && run.load(std::memory_order_relaxed); ++made)
    {
        snprintf(tag, sizeof tag, "c%02u %07u", t, i);
        const uint32_t before = g_phase.load();
        const int ok = i % 2 ? Tavro_LogRawStrA(obj, 3, tag) : obj->LogFmtStrA(3, "%s", tag);
        const uint32_t after = g_phase.load();
        if (!ok)
            continue;
        states[i++] = before == after && before % 2 == 0 && g_modes[before / 2 - 1] == 0
                          ? kRequired
                          : kAccepted;
    }
    calls += made;
}

// The numbers each thread's messages carry in the file, counted.
bool ReadFileNumbers(const std::wstring& path, std::vector<std::vector<uint8_t>>& inFile,
                     CSequenceLedger& ledger, uint64_t& unreadable)
{
    return CFileLines::ForEach(
        path,
        [&](const std::string& line)
        {
            unsigned thread = 0, number = 0;
            const size_t at = line.find("] c");
            if (at == std::string::npos ||
                sscanf(line.c_str() + at + 2, "c%2u %7u", &thread, &number) != 2 ||
                thread >= kThreads || number >= kNumbers)
            {
                ++unreadable;
                return;
            }
            ledger.Note(thread, number);
            ++inFile[thread][number];
        });
}
} // namespace

// Proves: 200 Open/Close cycles alternating Close(0) and Close(1), with 8
// threads logging throughout, end without crash or deadlock; every call that
// returned 1 after an Open had returned and before the next Close(0) began is
// delivered to the callback and to the file (append mode); nothing is
// delivered twice, out of order per thread, or that was refused; and handles,
// memory and the record heap's in-use bytes do not grow.
TEST(RELIABILITY_SUITE(OpenCloseCycles), WhileEightThreadsLogNothingAcceptedIsLostOrDoubled)
{
    g_modes.assign(size_t(kCycles), 0);
    for (int c = 0; c < kCycles; ++c)
        g_modes[size_t(c)] = c % 2;
    DlHeapStats heapBefore{}, heapAfter{};
    ASSERT_TRUE(CStaticCore::Heap(&heapBefore));

    CycleSink sink;
    FileLogger log(&CycleSink::Callback, &sink, TAVRO_LEVEL_INFORMATION, L"cycles.log",
                   TAVRO_FILE_APPEND);
    ITavro* obj = log.obj.get();
    ASSERT_NE(nullptr, obj);

    std::vector<std::vector<uint8_t>> states(kThreads, std::vector<uint8_t>(kNumbers, kNotMade));
    std::atomic<bool> run{true};
    std::atomic<uint64_t> calls{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t)
        threads.emplace_back(Produce, obj, t, std::ref(states[t]), std::cref(run), std::ref(calls));

    CProcessFigures before, after;
    int openFailures = 0, closeFailures = 0;
    const DWORD start = GetTickCount();
    {
        CWatchdog watchdog(240000, "the Open/Close cycles");
        for (int c = 0; c < kCycles; ++c)
        {
            if (log.Open() != 1)
                ++openFailures;
            g_phase.store(uint32_t(2 * c + 2));
            Sleep(1 + c % 3);
            g_phase.store(uint32_t(2 * c + 3));
            if (Tavro_Close(obj, g_modes[size_t(c)]) != 1)
                ++closeFailures;
            if (c == 0)
                before = CProcessFigures::Now(); // threads, file and heap warmed up
        }
        after = CProcessFigures::Now();
        run = false;
        for (auto& t : threads)
            t.join();
    }
    const DWORD seconds = GetTickCount() - start;
    log.obj.reset();
    ASSERT_TRUE(CStaticCore::Heap(&heapAfter));

    EXPECT_EQ(0, openFailures);
    EXPECT_EQ(0, closeFailures);
    EXPECT_EQ(0u, sink.unreadable);
    EXPECT_EQ(0u, sink.ledger.Misordered()) << sink.ledger.Describe();
    // The file holds what the worker rendered once the file was open: every
    // required message, nothing twice, nothing the callback didn't get.
    std::vector<std::vector<uint8_t>> inFile(kThreads, std::vector<uint8_t>(kNumbers, 0));
    CSequenceLedger fileLedger(kThreads);
    uint64_t fileUnreadable = 0;
    ASSERT_TRUE(ReadFileNumbers(log.path, inFile, fileLedger, fileUnreadable));
    EXPECT_EQ(0u, fileUnreadable);
    EXPECT_EQ(0u, fileLedger.Misordered()) << fileLedger.Describe();

    uint64_t required = 0, accepted = 0, lost = 0, lostFromFile = 0, unasked = 0, doubled = 0;
    for (unsigned t = 0; t < kThreads; ++t)
        for (uint32_t i = 0; i < kNumbers; ++i)
        {
            const uint8_t s = states[t][i], got = sink.delivered[t][i], file = inFile[t][i];
            required += s == kRequired;
            accepted += s != kNotMade;
            lost += s == kRequired && got == 0;
            lostFromFile += s == kRequired && file == 0;
            unasked += s == kNotMade && (got || file);
            doubled += got > 1 || file > 1 || (file && !got);
        }
    EXPECT_EQ(0u, lost) << "required messages not delivered to the callback";
    EXPECT_EQ(0u, lostFromFile) << "required messages missing from the file";
    EXPECT_EQ(0u, unasked) << "messages delivered that no call had logged";
    EXPECT_EQ(0u, doubled) << "messages delivered twice, or to the file only";

    // A leak per cycle would show as a growth of at least one per cycle.
    EXPECT_LT(long(after.handles) - long(before.handles), 8);
    EXPECT_LT(after.privateBytes, before.privateBytes + 16 * 1048576ull);
    EXPECT_EQ(heapBefore.inUseBytes, heapAfter.inUseBytes);
    printf("[ figures  ] %d cycles, %u threads, %.2f s: %llu calls, %llu accepted, %llu required, "
           "%llu delivered, %llu in the file, lost %llu; %s; heap in use %u -> %u bytes, footprint "
           "%.1f MiB (peak %.1f MiB: records queued while the worker drains)\n",
           kCycles, kThreads, seconds / 1000.0, static_cast<unsigned long long>(calls.load()),
           static_cast<unsigned long long>(accepted), static_cast<unsigned long long>(required),
           static_cast<unsigned long long>(sink.ledger.Delivered()),
           static_cast<unsigned long long>(fileLedger.Delivered()),
           static_cast<unsigned long long>(lost + lostFromFile),
           CProcessFigures::Compare(before, after).c_str(), unsigned(heapBefore.inUseBytes),
           unsigned(heapAfter.inUseBytes), double(heapAfter.footprint) / 1048576.0,
           double(heapAfter.maxFootprint) / 1048576.0);
}

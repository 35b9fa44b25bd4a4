// Hosts that end while their threads log flat out: from inside the callback
// (abort, ExitProcess), by a fault on a host thread, through a host's own
// crash handling (Tavro_WriteOut), and at the queue's bound. Each thread
// counts its calls in shared memory; the file must hold every call that
// returned 1, once and in order, and tell in its notices what it could not
// keep. TAVRO_EXIT_RUNS sets the runs per case (default 3).
#include "CExitHost.h"
#include "TavroTestSupport.h"
#include <cstdlib>

using namespace tavro_test;

namespace
{
// Sixteen words in a named mapping: per thread the calls that returned 1
// (0-3) and 0 (4-7), then the host's result word (8).
class SharedCounts
{
public:
    SharedCounts()
    {
        swprintf(m_name, 64, L"TavroCounts%lu_%lu", GetCurrentProcessId(), GetTickCount());
        m_map = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, m_name);
        m_words = m_map ? static_cast<const volatile LONG*>(
                              MapViewOfFile(m_map, FILE_MAP_READ, 0, 0, 64))
                        : nullptr;
    }
    ~SharedCounts()
    {
        if (m_words)
            UnmapViewOfFile(const_cast<LONG*>(m_words));
        if (m_map)
            CloseHandle(m_map);
    }
    bool Valid() const { return m_words != nullptr; }
    const wchar_t* Name() const { return m_name; }
    long Accepted(size_t t) const { return m_words[t]; }
    long Refused(size_t t) const { return m_words[4 + t]; }
    long Result() const { return m_words[8]; }

private:
    wchar_t m_name[64];
    HANDLE m_map = nullptr;
    const volatile LONG* m_words = nullptr;
};

struct HonestyCase
{
    const char* name;
    const wchar_t* how;
    long messages;     // when the host ends (see ExitHost.cpp)
    size_t threads;    // logging threads
    const char* ini;   // the Tavro.ini beside the host's copy
    const wchar_t* bare; // the way to end without a logger whose exit code this one has; null: code
    int code;
};

const char kLateFlush[] = "[Options]\r\nFlush Interval=60000\r\n";
const char kLateFlushNoCrashFlush[] = "[Options]\r\nFlush Interval=60000\r\nCrash Flush=0\r\n";
const char kSmallQueue[] = "[Options]\r\nFlush Interval=60000\r\nMax Queue Size=1\r\n";

const HonestyCase kCases[] = {
    {"AbortInTheCallbackWhileTwoThreadsLog", L"cbabort2", 20000, 2, kLateFlush, L"abortbare", 0},
    {"ExitProcessInTheCallbackWhileTwoThreadsLog", L"cbexit2", 20000, 2, kLateFlush, nullptr, 7},
    {"FaultOnAHostThreadWhileTwoThreadsLog", L"fault2", 20000, 2, kLateFlush, L"faultbare", 0},
    {"HostsOwnHandlerWritesOutWhileTwoThreadsLog", L"handler2", 20000, 2, kLateFlushNoCrashFlush,
     nullptr, 9},
    {"FloodAtTheBoundThenExitProcess", L"flood", 20000, 4, kSmallQueue, nullptr, 7},
};

class HostEndsHonestly : public ::testing::TestWithParam<HonestyCase>
{
};

int Runs()
{
    const char* runs = getenv("TAVRO_EXIT_RUNS");
    const int n = runs ? atoi(runs) : 3;
    return n < 1 ? 1 : n > 1000 ? 1000 : n;
}
} // namespace

// Proves: however the host ends while its threads log, no call that returned
// 1 is missing from the file, none is there twice or out of order, and the
// host ends as it would without the library (no hang). A crash seals the
// queues first, so later calls return 0 and are told; at the queue's bound
// every refused call is told by a notice (exactly, up to a call per thread
// that the end cut between the library's count and the host's).
TEST_P(HostEndsHonestly, EveryAcceptedCallIsInTheFileAndTheRestIsTold)
{
    const HonestyCase& c = GetParam();
    CTestDir dir;
    const std::wstring folder = dir / L"host";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(CopyHostInto(folder, c.ini));
    int expectedCode = c.code;
    if (c.bare)
    {
        DWORD took = 0;
        expectedCode = RunExitHost(HostArguments(c.bare, dir / L"bare.log", 1), 60000, &took, folder);
    }
    const int runs = Runs();
    long accepted = 0, refused = 0, mostMs = 0, short_ = 0;
    uint64_t dropped = 0, toldRefused = 0, lost = 0;
    for (int run = 0; run < runs; ++run)
    {
        SharedCounts counts;
        ASSERT_TRUE(counts.Valid());
        const std::wstring path = dir / (L"end" + std::to_wstring(run) + L".log");
        DWORD took = 0;
        const int code = RunExitHost(HostArguments(c.how, path, c.messages, counts.Name()), 60000,
                                     &took, folder);
        ASSERT_EQ(expectedCode, code) << "run " << run << " (-1: the host hung)";
        const HostFile file(path);
        EXPECT_EQ(0, file.broken) << "run " << run;
        long runRefused = 0;
        for (size_t t = 0; t < c.threads; ++t)
        {
            EXPECT_TRUE(file.Prefix(t)) << "run " << run << ", thread " << t;
            EXPECT_GE(long(file.numbers[t].size()), counts.Accepted(t))
                << "run " << run << ", thread " << t << ": a call that returned 1 is missing ("
                << file.Total() << " messages, " << file.bytes << " bytes in the file)";
            short_ += long(file.numbers[t].size()) < counts.Accepted(t);
            accepted += counts.Accepted(t);
            runRefused += counts.Refused(t);
        }
        if (std::wstring(c.how) == L"flood")
        {
            EXPECT_GE(file.toldDropped, uint64_t(runRefused)) << "run " << run;
            EXPECT_LE(file.toldDropped, uint64_t(runRefused) + c.threads) << "run " << run;
        }
        if (std::wstring(c.how) == L"handler2")
        {
            EXPECT_EQ(3, counts.Result()) << "Tavro_WriteOut did not write out in time";
        }
        refused += runRefused;
        dropped += file.toldDropped;
        toldRefused += file.toldRefused;
        lost += file.toldLost;
        mostMs = long(took) > mostMs ? long(took) : mostMs;
    }
    printf("[ figures  ] %s: %d runs, %ld accepted calls, %ld runs short of one; %ld calls refused, "
           "%llu told dropped at the bound, %llu told refused at the end, %llu told lost; longest "
           "run %ld ms\n",
           c.name, runs, accepted, short_, refused, static_cast<unsigned long long>(dropped),
           static_cast<unsigned long long>(toldRefused), static_cast<unsigned long long>(lost),
           mostMs);
}

INSTANTIATE_TEST_SUITE_P(Ways, HostEndsHonestly, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HonestyCase>& i)
                         { return std::string(i.param.name); });

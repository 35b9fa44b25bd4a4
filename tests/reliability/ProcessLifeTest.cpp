// The library over a process's life: hosts that end without Close (exit,
// kill, abort, crash), processes that share a file, and a host that loads and
// unloads Tavro.dll over and over.
#include "CExitHost.h"
#include "CLoadedTavro.h"
#include "CProcessFigures.h"
#include "CWatchdog.h"
#include "TavroTestSupport.h"
#include <thread>

using namespace tavro_test;

namespace
{
// A named file mapping of 32-bit words that a host writes (its accepted calls)
// and the test reads once the host has ended.
class SharedCounts
{
public:
    SharedCounts(const wchar_t* prefix, size_t words)
    {
        wchar_t name[64];
        swprintf(name, 64, L"%ls%lu_%lu", prefix, GetCurrentProcessId(), GetTickCount());
        m_name = name;
        m_map = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                   DWORD(words * sizeof(LONG)), name);
        if (m_map)
            m_words = static_cast<const volatile LONG*>(
                MapViewOfFile(m_map, FILE_MAP_READ, 0, 0, words * sizeof(LONG)));
    }
    ~SharedCounts()
    {
        if (m_words)
            UnmapViewOfFile(const_cast<LONG*>(m_words));
        if (m_map)
            CloseHandle(m_map);
    }
    SharedCounts(const SharedCounts&) = delete;
    SharedCounts& operator=(const SharedCounts&) = delete;
    bool Valid() const { return m_words != nullptr; }
    const std::wstring& Name() const { return m_name; }
    LONG operator[](size_t i) const { return m_words[i]; }

private:
    std::wstring m_name;
    HANDLE m_map = nullptr;
    const volatile LONG* m_words = nullptr;
};

struct ExitCase
{
    const char* name;
    const wchar_t* how;
    long messages;
    unsigned cacheMiB;
};

class HostExit : public ::testing::TestWithParam<ExitCase>
{
};

const ExitCase kExits[] = {
    {"ExitProcessWithCache", L"exit", 30000, 1},
    {"ReturnFromMainWithCache", L"return", 30000, 1},
    {"ExitProcessWithoutCache", L"exit", 5000, 0},
    {"ReturnFromMainWithoutCache", L"return", 5000, 0},
    {"ExitProcessWhileFourThreadsLog", L"busy", 20000, 1},
};
} // namespace

// Proves: a host that ends without Close (ExitProcess, or returning from main
// through the C runtime), also while four threads are still logging, exits at
// once with its own exit code: nothing hangs at exit. Its log file holds whole
// lines only, each thread's messages from the first on without a gap, and
// lacks at most one cache load of what the worker had delivered (nothing at
// all without a cache).
TEST_P(HostExit, EndsAtOnceAndLosesAtMostTheCache)
{
    const ExitCase& c = GetParam();
    CTestDir dir;
    const std::wstring path = dir / L"exit.log";
    DWORD took = 0;
    const int code =
        RunExitHost(std::wstring(c.how) + L" \"" + path + L"\" " + std::to_wstring(c.messages) +
                        L" " + std::to_wstring(c.cacheMiB),
                    60000, &took);
    EXPECT_EQ(7, code) << "the host did not end by itself";
    const HostFile file(path);
    EXPECT_EQ(0, file.broken);
    size_t total = 0;
    for (size_t t = 0; t < 4; ++t)
    {
        EXPECT_TRUE(file.Prefix(t)) << "thread " << t;
        total += file.numbers[t].size();
    }
    const uint64_t lineBytes = 26 + 91 + 2;
    if (std::wstring(c.how) != L"busy")
    {
        if (c.cacheMiB == 0)
        {
            EXPECT_EQ(size_t(c.messages), total);
        }
        else
        {
            EXPECT_GE(file.bytes + (uint64_t(c.cacheMiB) << 20), uint64_t(c.messages) * lineBytes);
        }
    }
    printf("[ figures  ] %s: exit code %d after %lu ms; %zu of %ld delivered messages in the file "
           "(%.2f MiB), %d cut lines\n",
           c.name, code, took, total, c.messages, double(file.bytes) / 1048576.0, file.broken);
}

INSTANTIATE_TEST_SUITE_P(Ways, HostExit, ::testing::ValuesIn(kExits),
                         [](const ::testing::TestParamInfo<ExitCase>& i)
                         { return std::string(i.param.name); });

namespace
{
// One load of the DLL: two loggers with file and callback, one of them fed by
// a second thread that outlives the unload; all closed and freed before
// FreeLibrary. Returns false on any failure.
bool OneLoad(const std::wstring& dll, const CTestDir& dir, int round, std::thread* lingering,
             HANDLE release)
{
    CLoadedTavro tavro(dll);
    if (!tavro.Loaded())
        return false;
    bool ok = true;
    Capture capture;
    ITavro* a = tavro.Create();
    ITavro* b = tavro.Create();
    if (!a || !b)
        return false;
    TavroCallbackInfo info = capture.Info();
    a->SetCallBack(&info);
    TavroOpenParams p = CallbackParams(TAVRO_LEVEL_VERBOSE);
    p.fileOutput = 1;
    wcscpy(p.logPath, (dir / (L"load" + std::to_wstring(round % 2) + L".log")).c_str());
    ok &= a->Open(&p) == 1;
    p.fileOutput = 0;
    b->SetCallBack(&info);
    ok &= b->Open(&p) == 1;
    // This thread logs, then waits past FreeLibrary before it ends.
    *lingering = std::thread(
        [a, release]
        {
            a->LogFmtStrA(3, "from a thread %d", 1);
            a->LogRawStrW(3, L"wide", nullptr);
            WaitForSingleObject(release, INFINITE);
        });
    ok &= a->LogRawStrA(3, "main", nullptr) == 1;
    const unsigned char bytes[4] = {1, 2, 3, 4};
    ok &= b->LogBufData(3, bytes, 4, 1, nullptr, nullptr) == 1;
    Sleep(1);
    for (int i = 0; i < 1000 && capture.Count() < 4; ++i)
        Sleep(1);
    ok &= a->Close(0) == 1 && b->Close(1) == 1;
    tavro.Free(a);
    tavro.Free(b);
    ok &= capture.Count() == 4;
    return ok;
}
} // namespace

namespace
{
// What 100 loads and unloads of a DLL cost the process.
struct LoadCost
{
    CProcessFigures before, after;
    int failures = 0, stillLoaded = 0;
    DWORD milliseconds = 0;
    long Handles() const { return long(after.handles) - long(before.handles); }
    double PrivateKiB() const
    {
        return double(int64_t(after.privateBytes - before.privateBytes)) / 1024;
    }
};

const int kLoads = 100;

// Loads and unloads the do-nothing DLL kLoads times.
LoadCost MeasureBaseline()
{
    LoadCost cost;
    const std::wstring dll = ExeDirectory() + L"\\TavroBaseline.dll";
    cost.before = CProcessFigures::Now();
    for (int i = 0; i < kLoads; ++i)
    {
        CLoadedTavro other(dll);
        cost.failures += other.Module() == nullptr;
    }
    cost.after = CProcessFigures::Now();
    return cost;
}

// Loads Tavro.dll, uses it (OneLoad) and unloads it kLoads times, after one
// round that warms up everything.
LoadCost MeasureTavro(const CTestDir& dir)
{
    LoadCost cost;
    const std::wstring dll = ExeDirectory() + L"\\Tavro.dll";
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread lingering;
    for (int i = 0; i <= kLoads; ++i)
    {
        if (i == 1)
            cost.before = CProcessFigures::Now();
        cost.failures += !OneLoad(dll, dir, i, &lingering, release);
        // The workers' threads hold the library until their very end, a
        // moment after their stop returned.
        for (int wait = 0; wait < 2000 && GetModuleHandleW(L"Tavro.dll"); ++wait)
            Sleep(1);
        cost.stillLoaded += GetModuleHandleW(L"Tavro.dll") != nullptr;
        SetEvent(release); // the thread ends after the library has gone
        if (lingering.joinable())
            lingering.join();
        ResetEvent(release);
    }
    cost.after = CProcessFigures::Now();
    cost.milliseconds = GetTickCount();
    CloseHandle(release);
    return cost;
}

std::string Describe(const LoadCost& tavro, const LoadCost& baseline)
{
    char text[512];
    snprintf(text, sizeof text,
             "Tavro.dll: %s; a DLL that does nothing: %s; per load %.1f KiB private for Tavro, "
             "%.1f KiB for the other",
             CProcessFigures::Compare(tavro.before, tavro.after).c_str(),
             CProcessFigures::Compare(baseline.before, baseline.after).c_str(),
             tavro.PrivateKiB() / kLoads, baseline.PrivateKiB() / kLoads);
    return text;
}
} // namespace

// Proves: a host that loads Tavro.dll, uses two loggers (one fed by a thread
// that ends only after the unload), closes and frees them and unloads the
// library, 100 times over, neither crashes nor keeps the library loaded, and
// gains no more handles than loading and unloading a DLL that is built the
// same way but does nothing (the platform's share: the static C runtime and
// Wine's user32 keep a few per load); the figures show both and the memory.
TEST(LoadUnload, HundredTimesWithLoggersClosedFirst)
{
    CTestDir dir;
    ASSERT_EQ(nullptr, GetModuleHandleW(L"Tavro.dll"));
    CWatchdog watchdog(120000, "100 loads of Tavro.dll");
    const LoadCost baseline = MeasureBaseline();
    ASSERT_EQ(0, baseline.failures);
    const DWORD start = GetTickCount();
    const LoadCost tavro = MeasureTavro(dir);
    EXPECT_EQ(0, tavro.failures);
    EXPECT_EQ(0, tavro.stillLoaded);
    EXPECT_LE(tavro.Handles(), baseline.Handles() + 2) << Describe(tavro, baseline);
    printf("[ figures  ] %d loads and unloads in %.2f s; %s\n", kLoads,
           (tavro.milliseconds - start) / 1000.0, Describe(tavro, baseline).c_str());
}

// Proves: unloading Tavro.dll returns the record heap's memory. Each load
// starts a new record heap; without giving its segments back at the unload a
// host that loads and unloads the library would keep some 30 KiB of committed
// memory more per load than a DLL that does nothing.
TEST(LoadUnload, UnloadReturnsTheRecordHeap)
{
    CTestDir dir;
    const LoadCost baseline = MeasureBaseline();
    const LoadCost tavro = MeasureTavro(dir);
    EXPECT_LE(tavro.PrivateKiB(), baseline.PrivateKiB() + 4.0 * kLoads)
        << Describe(tavro, baseline);
}

namespace
{
// A way for a host to end right after logging, without Close.
struct EndCase
{
    const char* name;
    const wchar_t* how;
    long messages;
    // The way to end without ever opening a logger, whose exit code this one
    // must have; null when the code is TavroExitHost's own 7 (or a kill).
    const wchar_t* bare;
    // A Tavro.ini for a copy of the host and the library in a folder of their
    // own, or null; and whether all lines must be in the file (false: the
    // case shows what is lost without the crash path).
    const char* ini;
    bool all;
};

// Lines wait for the disk a minute: only an exit or crash path writes them.
const char kLateFlush[] = "[Options]\r\nFlush Interval=60000\r\n";
const char kLateFlushNoCrashFlush[] = "[Options]\r\nFlush Interval=60000\r\nCrash Flush=0\r\n";

class HostEnd : public ::testing::TestWithParam<EndCase>
{
};

const EndCase kEnds[] = {
    {"KilledAfter1000", L"kill", 1000, nullptr, nullptr, true},
    {"KilledAfter200000", L"kill", 200000, nullptr, nullptr, true},
    {"ExitProcessAfter1000", L"exitnow", 1000, nullptr, kLateFlush, true},
    {"ExitProcessAfter200000", L"exitnow", 200000, nullptr, kLateFlush, true},
    {"AbortAfter1000", L"abort", 1000, L"abortbare", kLateFlush, true},
    {"AbortInTheCallbackAfter1000", L"cbabort", 1000, L"abortbare", kLateFlush, true},
    {"AccessViolationAfter1000", L"fault", 1000, L"faultbare", kLateFlush, true},
    {"AccessViolationWithTheHostsOwnFilter", L"chained", 1000, L"faultbare", kLateFlush, true},
    {"AccessViolationWithCrashFlushOff", L"fault", 1000, L"faultbare", kLateFlushNoCrashFlush,
     false},
};

// Runs the kill way: waits until the host has logged, 1.5 s more, then
// TerminateProcess. Its exit code (99), or -1/-2 when it didn't get that far.
int KillAfterLogging(const std::wstring& path, long messages)
{
    wchar_t name[64];
    swprintf(name, 64, L"TavroLogged%lu_%lu", GetCurrentProcessId(), GetTickCount());
    HANDLE logged = CreateEventW(nullptr, TRUE, FALSE, name);
    if (!logged)
        return -2;
    HANDLE process = StartExitHost(HostArguments(L"kill", path, messages, name));
    int code = -2;
    if (process)
    {
        HANDLE both[2] = {logged, process};
        if (WaitForMultipleObjects(2, both, FALSE, 60000) == WAIT_OBJECT_0)
        {
            Sleep(1500);
            TerminateProcess(process, 99);
        }
        code = AwaitExitHost(process, 10000);
    }
    CloseHandle(logged);
    return code;
}
} // namespace

// Proves: every message whose logging call returned 1 is in the file, whole
// and in order, however the host ends without Close: killed 1.5 s after its
// last call (the worker wrote it within the flush interval), ExitProcess right
// after it (the exiting thread renders what is still queued), abort() (also
// from inside the callback, on the worker thread, in the middle of a batch), an
// access violation (with a flush interval of a minute, so that only the exit
// and crash paths can have written the lines; with Crash Flush=0 the crash
// loses them); and the crash ends the process with the same exit code as it
// does without Tavro, after a filter the host installed before still ran.
TEST_P(HostEnd, EveryAcceptedLineIsInTheFile)
{
    const EndCase& c = GetParam();
    CTestDir dir;
    const std::wstring path = dir / L"end.log";
    std::wstring folder;
    if (c.ini)
    {
        folder = dir / L"host";
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        ASSERT_TRUE(CopyHostInto(folder, c.ini));
    }
    const DWORD start = GetTickCount();
    DWORD took = 0;
    int code;
    if (std::wstring(c.how) == L"kill")
    {
        code = KillAfterLogging(path, c.messages);
        EXPECT_EQ(99, code) << "the host did not log and wait to be killed";
    }
    else
    {
        code = RunExitHost(HostArguments(c.how, path, c.messages), 60000, &took, folder);
        if (c.bare)
        {
            DWORD bareTook = 0;
            const int bare =
                RunExitHost(HostArguments(c.bare, dir / L"bare.log", 1), 60000, &bareTook, folder);
            EXPECT_EQ(bare, code) << "the host ends otherwise than it does without Tavro";
        }
        else
        {
            EXPECT_EQ(7, code);
        }
    }
    took = GetTickCount() - start;
    const HostFile file(path);
    EXPECT_EQ(0, file.broken);
    EXPECT_TRUE(file.Prefix(0));
    if (c.all)
    {
        EXPECT_EQ(size_t(c.messages), file.numbers[0].size());
    }
    else
    {
        EXPECT_LT(file.numbers[0].size(), size_t(c.messages)) << "the case shows nothing";
    }
    if (std::wstring(c.how) == L"chained")
    {
        EXPECT_TRUE(FileExists(path + L".chained")) << "the host's own filter did not run";
    }
    printf("[ figures  ] %s: exit code 0x%X after %lu ms; %zu of %ld lines in the file\n", c.name,
           unsigned(code), took, file.numbers[0].size(), c.messages);
}

INSTANTIATE_TEST_SUITE_P(Ways, HostEnd, ::testing::ValuesIn(kEnds),
                         [](const ::testing::TestParamInfo<EndCase>& i)
                         { return std::string(i.param.name); });

// Proves: a host whose four threads are logging flat out when it calls
// ExitProcess without Close loses none of the calls that returned 1 (each
// thread counts them in shared memory): every thread's messages are in the
// file from the first on, whole, at least as many as it was told accepted;
// drops for a full queue are told by notices.
TEST(HostEnd, ExitProcessWhileFourThreadsLogKeepsEveryAcceptedCall)
{
    CTestDir dir;
    const std::wstring path = dir / L"counted.log";
    const SharedCounts accepted(L"TavroAccepted", 4);
    ASSERT_TRUE(accepted.Valid());
    DWORD took = 0;
    EXPECT_EQ(7, RunExitHost(HostArguments(L"counted", path, 200000, accepted.Name()), 60000,
                             &took));
    const HostFile file(path);
    EXPECT_EQ(0, file.broken);
    long calls = 0;
    for (size_t t = 0; t < 4; ++t)
    {
        EXPECT_TRUE(file.Prefix(t)) << "thread " << t;
        EXPECT_GE(file.numbers[t].size(), size_t(accepted[t])) << "thread " << t;
        calls += accepted[t];
    }
    printf("[ figures  ] 4 threads: %ld accepted calls when ExitProcess ran, %zu lines in the file "
           "(%.1f MiB), %llu drops told; ended after %lu ms\n",
           calls, file.Total(), double(file.bytes) / 1048576.0,
           static_cast<unsigned long long>(file.toldDropped), took);
}

struct PluginCase
{
    const char* name;
    const wchar_t* how;   // plugfree: FreeLibrary; plugexit: ExitProcess with it loaded
    const wchar_t* dll;   // the plug-in: Close in its detach, or a global tavro::Logger
    int code;             // the host's exit code when nothing hangs
};

class PluginEnd : public ::testing::TestWithParam<PluginCase>
{
};

const PluginCase kPlugins[] = {
    {"CloseInDetachFreeLibrary", L"plugfree", L"TavroPlugin.dll", 0},
    {"CloseInDetachProcessExit", L"plugexit", L"TavroPlugin.dll", 7},
    {"GlobalLoggerFreeLibrary", L"plugfree", L"TavroPluginGlobal.dll", 0},
    {"GlobalLoggerProcessExit", L"plugexit", L"TavroPluginGlobal.dll", 7},
};

// Proves: a plug-in DLL that closes its logger in its own DLL_PROCESS_DETACH
// (or holds it in a global tavro::Logger) neither hangs the host nor loses a
// line, whether it is unloaded with FreeLibrary or the process ends with it
// loaded: both logging threads' messages are in the file once each, whole and
// in order.
TEST_P(PluginEnd, NoHangAndEveryLineOnce)
{
    const PluginCase& c = GetParam();
    const long messages = 20000;
    CTestDir dir;
    const std::wstring path = dir / L"plugin.log";
    DWORD took = 0;
    EXPECT_EQ(c.code, RunExitHost(HostArguments(c.how, path, messages, c.dll), 30000, &took))
        << "-1: the host hung and was killed";
    const HostFile file(path);
    EXPECT_EQ(0, file.broken);
    for (size_t t = 0; t < 2; ++t)
    {
        EXPECT_TRUE(file.Prefix(t)) << "thread " << t << ": a line is missing or twice";
        EXPECT_EQ(size_t(messages), file.numbers[t].size()) << "thread " << t;
    }
    printf("[ figures  ] %s: ended after %lu ms; %zu of %ld lines in the file\n", c.name, took,
           file.Total(), 2 * messages);
}

INSTANTIATE_TEST_SUITE_P(Ways, PluginEnd, ::testing::ValuesIn(kPlugins),
                         [](const ::testing::TestParamInfo<PluginCase>& i)
                         { return std::string(i.param.name); });

// Proves: two processes appending to one file at once keep every line of
// both, whole: 2 x 50 000 lines give 100 000, each process's in its order.
TEST(SharedFile, TwoProcessesAppendEveryLineWhole)
{
    CTestDir dir;
    const std::wstring path = dir / L"shared.log";
    const long kEach = 50000;
    HANDLE a = StartExitHost(HostArguments(L"append", path, kEach, L"0"));
    HANDLE b = StartExitHost(HostArguments(L"append", path, kEach, L"1"));
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(0, AwaitExitHost(a, 120000));
    EXPECT_EQ(0, AwaitExitHost(b, 120000));
    const HostFile file(path);
    EXPECT_EQ(0, file.broken);
    EXPECT_EQ(size_t(2 * kEach), file.Total());
    for (size_t t = 0; t < 2; ++t)
    {
        EXPECT_TRUE(file.Prefix(t)) << "process " << t;
        EXPECT_EQ(size_t(kEach), file.numbers[t].size()) << "process " << t;
    }
    printf("[ figures  ] two processes x %ld lines appended: %zu whole lines in the file, %d cut\n",
           kEach, file.Total(), file.broken);
}

namespace
{
// A flood of several threads ended by ExitProcess (TavroExitHost's append<N>,
// rollflood and rollstop<N> ways), with the accepted calls in shared memory.
struct FloodCase
{
    const char* name;
    const wchar_t* how;
    size_t threads;
    long messages;  // accepted calls before ExitProcess (stop points: not used)
    bool stopPoints; // the exit tests' own build of the library, in a folder of its own
};

class FloodExit : public ::testing::TestWithParam<FloodCase>
{
};

const FloodCase kFloods[] = {
    {"TwoLoggersAppendToOneFile", L"append2", 2, 100000, false},
    {"FourLoggersAppendToOneFile", L"append4", 4, 100000, false},
    {"SizeLimitOfOneMiB", L"rollflood", 4, 100000, false},
    {"InTheRollOverBeforeItsSwap", L"rollstop7", 4, 0, true},
    {"InTheRollOverAfterItsSwap", L"rollstop8", 4, 0, true},
};

// The log's files in the order they were written: name.log, name_1.log, ...
std::vector<std::wstring> RollOrder(const std::wstring& folder, const wchar_t* stem)
{
    std::vector<std::wstring> files{folder + L"\\" + stem + L".log"};
    for (int i = 1; FileExists(folder + L"\\" + stem + L"_" + std::to_wstring(i) + L".log"); ++i)
        files.push_back(folder + L"\\" + stem + L"_" + std::to_wstring(i) + L".log");
    return files;
}
} // namespace

// Proves: a host whose threads log flat out when it calls ExitProcess, with
// 2 or 4 loggers appending to one file (a dead worker of one may hold the
// file-end lock the others need), with a 1 MiB size limit (roll-overs all the
// time), or with the worker stopped in the middle of a roll-over before or
// after the next file became the one written, ends at once and keeps every
// accepted call: each thread's messages are in the log's files from the first
// on, once each and in order, at least as many as it was told accepted.
TEST_P(FloodExit, EveryAcceptedLineOnceAndNoHang)
{
    const FloodCase& c = GetParam();
    CTestDir dir;
    std::wstring folder;
    if (c.stopPoints)
    {
        folder = dir / L"host";
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        ASSERT_TRUE(CopyFileW((ExeDirectory() + L"\\stoppoints\\Tavro.dll").c_str(),
                              (folder + L"\\Tavro.dll").c_str(), FALSE));
        ASSERT_TRUE(CopyFileW((ExeDirectory() + L"\\TavroExitHost.exe").c_str(),
                              (folder + L"\\TavroExitHost.exe").c_str(), FALSE));
    }
    const std::wstring logs = dir / L"logs";
    ASSERT_TRUE(CreateDirectoryW(logs.c_str(), nullptr));
    const SharedCounts accepted(L"TavroFlood", 4);
    ASSERT_TRUE(accepted.Valid());
    DWORD took = 0;
    const std::wstring arguments = std::wstring(c.how) + L" \"" + logs + L"\\flood.log\" " +
                                   std::to_wstring(c.messages) + L" 1 " + accepted.Name();
    EXPECT_EQ(7, RunExitHost(arguments, 60000, &took, folder)) << "-1: the host hung";
    std::vector<std::vector<long>> numbers(4);
    int broken = 0;
    uint64_t told = 0;
    const std::vector<std::wstring> files = RollOrder(logs, L"flood");
    for (const std::wstring& file : files)
    {
        const HostFile part(file);
        broken += part.broken;
        told += part.toldDropped;
        for (size_t t = 0; t < 4; ++t)
            numbers[t].insert(numbers[t].end(), part.numbers[t].begin(), part.numbers[t].end());
    }
    EXPECT_EQ(0, broken);
    long calls = 0;
    size_t lines = 0;
    for (size_t t = 0; t < c.threads; ++t)
    {
        for (size_t i = 0; i < numbers[t].size(); ++i)
            if (numbers[t][i] != long(i))
            {
                ADD_FAILURE() << "thread " << t << ": line " << i << " is " << numbers[t][i]
                              << " (a line missing or twice)";
                break;
            }
        EXPECT_GE(numbers[t].size(), size_t(accepted[t])) << "thread " << t;
        calls += accepted[t];
        lines += numbers[t].size();
    }
    printf("[ figures  ] %s: %ld accepted calls, %zu lines in %zu files, %llu drops told; "
           "ended after %lu ms\n",
           c.name, calls, lines, files.size(), static_cast<unsigned long long>(told), took);
}

INSTANTIATE_TEST_SUITE_P(Ways, FloodExit, ::testing::ValuesIn(kFloods),
                         [](const ::testing::TestParamInfo<FloodCase>& i)
                         { return std::string(i.param.name); });

// Proves: when another process holds the file-end lock of a shared file all
// along, a host whose two loggers append to it ends at once at ExitProcess
// instead of trying the lock for every record it has left (each logger tries
// it for a bounded time once), and the file keeps whole lines, each thread's
// from the first on without a gap or a line twice.
TEST(SharedFile, ExitWhileAnotherProcessHoldsTheLockEndsAtOnce)
{
    CTestDir dir;
    const std::wstring path = dir / L"held.log";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    // The byte every appending logger locks for its turn at the file's end.
    OVERLAPPED place{};
    place.OffsetHigh = 0x7FFFFFFF;
    ASSERT_TRUE(LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &place));
    const SharedCounts accepted(L"TavroHeld", 4);
    ASSERT_TRUE(accepted.Valid());
    DWORD took = 0;
    const std::wstring arguments = L"append2 \"" + path + L"\" 50000 1 " + accepted.Name();
    EXPECT_EQ(7, RunExitHost(arguments, 60000, &took)) << "-1: the host hung";
    place = OVERLAPPED{};
    place.OffsetHigh = 0x7FFFFFFF;
    UnlockFileEx(file, 0, 1, 0, &place);
    CloseHandle(file);
    const HostFile lines(path);
    EXPECT_EQ(0, lines.broken);
    EXPECT_TRUE(lines.Prefix(0));
    EXPECT_TRUE(lines.Prefix(1));
    printf("[ figures  ] lock held by another process: %zu lines in the file; ended after %lu ms\n",
           lines.Total(), took);
}

namespace
{
struct CallbackCrashCase
{
    const char* name;
    const wchar_t* how;
};

class CallbackCrash : public ::testing::TestWithParam<CallbackCrashCase>
{
};

const CallbackCrashCase kCallbackCrashes[] = {
    {"TheCallbackFaults", L"cbfault"},
    {"TheCallbackBlocksThenTheHostFaults", L"cbblock"},
};
} // namespace

// Proves: when the worker itself crashes (its callback faults) or hangs in the
// callback while another thread crashes, the crash path writes the file
// anyway: every line of the two logging threads accepted before the crash
// began is in the file, whole, once and in order (only the crash and exit
// paths can have written them: the flush interval is a minute).
TEST_P(CallbackCrash, EveryLineAcceptedBeforeTheCrashIsInTheFile)
{
    const CallbackCrashCase& c = GetParam();
    CTestDir dir;
    const std::wstring folder = dir / L"host";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(CopyHostInto(folder, kLateFlush));
    const std::wstring path = dir / L"crash.log";
    const SharedCounts counts(L"TavroCrash", 8);
    ASSERT_TRUE(counts.Valid());
    DWORD took = 0;
    const int code =
        RunExitHost(HostArguments(c.how, path, 20000, counts.Name()), 60000, &took, folder);
    EXPECT_NE(-1, code) << "the host hung";
    const HostFile file(path);
    EXPECT_EQ(0, file.broken);
    for (size_t t = 0; t < 2; ++t)
    {
        EXPECT_TRUE(file.Prefix(t)) << "thread " << t << ": a line missing or twice";
        EXPECT_GE(file.numbers[t].size(), size_t(counts[4 + t])) << "thread " << t;
    }
    printf("[ figures  ] %s: exit code 0x%X after %lu ms; %ld accepted when the crash began, "
           "%zu lines in the file\n",
           c.name, unsigned(code), took, long(counts[4] + counts[5]), file.Total());
}

INSTANTIATE_TEST_SUITE_P(Ways, CallbackCrash, ::testing::ValuesIn(kCallbackCrashes),
                         [](const ::testing::TestParamInfo<CallbackCrashCase>& i)
                         { return std::string(i.param.name); });

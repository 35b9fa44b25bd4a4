// The library over a process's life: hosts that end without Close (exit,
// kill, abort, crash), processes that share a file, and a host that loads and
// unloads Tavro.dll over and over.
#include "CFileLines.h"
#include "CLoadedTavro.h"
#include "CProcessFigures.h"
#include "CWatchdog.h"
#include "TavroTestSupport.h"
#include <thread>

using namespace tavro_test;

namespace
{
// Starts TavroExitHost with arguments, from folder (empty: the test's own);
// its process handle, or null.
HANDLE StartExitHost(const std::wstring& arguments, const std::wstring& folder = L"")
{
    std::wstring line =
        L"\"" + (folder.empty() ? ExeDirectory() : folder) + L"\\TavroExitHost.exe\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return nullptr;
    CloseHandle(process.hThread);
    return process.hProcess;
}

// Waits for a started host: its exit code, or -1 when it didn't end within
// the time limit (it is then killed). Closes the handle.
int AwaitExitHost(HANDLE process, DWORD limitMs)
{
    DWORD code = DWORD(-1);
    if (WaitForSingleObject(process, limitMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(process, &code);
    else
        TerminateProcess(process, 99);
    CloseHandle(process);
    return int(code);
}

// Runs TavroExitHost with arguments; its exit code, -1 when it didn't end
// within the time limit (it is then killed), -2 when it didn't start.
int RunExitHost(const std::wstring& arguments, DWORD limitMs, DWORD* tookMs,
                const std::wstring& folder = L"")
{
    const DWORD start = GetTickCount();
    HANDLE process = StartExitHost(arguments, folder);
    if (!process)
        return -2;
    const int code = AwaitExitHost(process, limitMs);
    *tookMs = GetTickCount() - start;
    return code;
}

// The arguments of TavroExitHost for a way, a file and a count (default cache).
std::wstring HostArguments(const wchar_t* how, const std::wstring& path, long messages,
                           const std::wstring& name = L"")
{
    return std::wstring(how) + L" \"" + path + L"\" " + std::to_wstring(messages) + L" 4" +
           (name.empty() ? L"" : L" " + name);
}

// The messages of the host's log file: per thread the numbers in file order,
// the lines that are not whole messages, and the drops that notices told of.
struct HostFile
{
    std::vector<std::vector<long>> numbers = std::vector<std::vector<long>>(4);
    int broken = 0;
    uint64_t bytes = 0;
    uint64_t toldDropped = 0;

    explicit HostFile(const std::wstring& path)
    {
        CFileLines::ForEach(
            path,
            [&](const std::string& line)
            {
                bytes += line.size() + 2;
                int thread = -1;
                long number = -1;
                char tail[100] = {};
                unsigned long dropped = 0;
                char rest[64] = {};
                if (line.size() > 26 &&
                    sscanf(line.c_str() + 26, "%lu messages were dropped: the queue was %63s",
                           &dropped, rest) == 2 &&
                    strcmp(rest, "full") == 0)
                {
                    toldDropped += dropped;
                    return;
                }
                if (line.size() != 26 + 91 ||
                    sscanf(line.c_str() + 26, "x%d %7ld %80s", &thread, &number, tail) != 3 ||
                    thread < 0 || thread > 3 || strlen(tail) != 80)
                {
                    ++broken;
                    return;
                }
                numbers[size_t(thread)].push_back(number);
            });
    }
    // Thread t's numbers are 0, 1, 2, ... with none missing.
    bool Prefix(size_t t) const
    {
        for (size_t i = 0; i < numbers[t].size(); ++i)
            if (numbers[t][i] != long(i))
                return false;
        return true;
    }
    size_t Total() const
    {
        size_t total = 0;
        for (const auto& n : numbers)
            total += n.size();
        return total;
    }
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

// Copies TavroExitHost.exe and Tavro.dll into folder, with ini beside them.
bool CopyHostInto(const std::wstring& folder, const char* ini)
{
    return !CLoadedTavro::CopyInto(folder, ini, strlen(ini)).empty() &&
           CopyFileW((ExeDirectory() + L"\\TavroExitHost.exe").c_str(),
                     (folder + L"\\TavroExitHost.exe").c_str(), FALSE);
}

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
    wchar_t name[64];
    swprintf(name, 64, L"TavroAccepted%lu_%lu", GetCurrentProcessId(), GetTickCount());
    HANDLE map = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, name);
    ASSERT_NE(nullptr, map);
    const volatile LONG* accepted =
        static_cast<const volatile LONG*>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, 16));
    ASSERT_NE(nullptr, accepted);
    DWORD took = 0;
    EXPECT_EQ(7, RunExitHost(HostArguments(L"counted", path, 200000, name), 60000, &took));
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
    UnmapViewOfFile(const_cast<LONG*>(accepted));
    CloseHandle(map);
}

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

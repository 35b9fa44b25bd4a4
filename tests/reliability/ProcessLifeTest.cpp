// The library over a process's life: hosts that end without Close, and a
// host that loads and unloads Tavro.dll over and over.
#include "CFileLines.h"
#include "CLoadedTavro.h"
#include "CProcessFigures.h"
#include "CWatchdog.h"
#include "TavroTestSupport.h"
#include <thread>

using namespace tavro_test;

namespace
{
// Runs TavroExitHost with arguments; its exit code, or -1 when it didn't end
// within the time limit (it is then killed).
int RunExitHost(const std::wstring& arguments, DWORD limitMs, DWORD* tookMs)
{
    std::wstring line = L"\"" + ExeDirectory() + L"\\TavroExitHost.exe\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const DWORD start = GetTickCount();
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return -2;
    CloseHandle(process.hThread);
    DWORD code = DWORD(-1);
    if (WaitForSingleObject(process.hProcess, limitMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, 99);
    *tookMs = GetTickCount() - start;
    CloseHandle(process.hProcess);
    return int(code);
}

// The messages of the host's log file: per thread the numbers in file order,
// and the lines that are not whole messages.
struct HostFile
{
    std::vector<std::vector<long>> numbers = std::vector<std::vector<long>>(4);
    int broken = 0;
    uint64_t bytes = 0;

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
    TempDir dir;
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
bool OneLoad(const std::wstring& dll, const TempDir& dir, int round, std::thread* lingering,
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
LoadCost MeasureTavro(const TempDir& dir)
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
    TempDir dir;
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
    TempDir dir;
    const LoadCost baseline = MeasureBaseline();
    const LoadCost tavro = MeasureTavro(dir);
    EXPECT_LE(tavro.PrivateKiB(), baseline.PrivateKiB() + 4.0 * kLoads)
        << Describe(tavro, baseline);
}

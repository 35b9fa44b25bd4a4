// The link to TavroHost.exe: records per second from the first logging call
// until the server's file holds every record (link-throughput) and until
// Close has sent the last one (link-send), with 1 and 4 logging threads and
// neither log file nor callback in the logger; and the host thread's cost per
// LogRawStrA with a callback and the link off or on, and with the link alone. The server runs on
// port 41790 with its files in a temporary folder, inside a job that ends it with the program.
#include "Tavro.h"
#include <windows.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
const unsigned kPort = 41790;
// 60 characters: the line "[YYYY-MM-DD hh:mm:ss:mmm] " + text + CR LF is 88 bytes.
const char kText[] = "bench record 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHI";
static_assert(sizeof kText - 1 == 60, "the record text is 60 characters");
const unsigned long long kLineBytes = 26 + 60 + 2;

double Now()
{
    static LARGE_INTEGER frequency = {};
    if (!frequency.QuadPart)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) / double(frequency.QuadPart);
}

std::wstring ExeDirectory()
{
    wchar_t p[MAX_PATH];
    GetModuleFileNameW(nullptr, p, MAX_PATH);
    *wcsrchr(p, L'\\') = 0;
    return p;
}

unsigned long long FileSize(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &d))
        return 0;
    return (static_cast<unsigned long long>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

void RemoveTree(const std::wstring& dir)
{
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE)
    {
        do
        {
            const std::wstring n = fd.cFileName;
            if (n == L"." || n == L"..")
                continue;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(dir + L"\\" + n);
            else
                DeleteFileW((dir + L"\\" + n).c_str());
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryW(dir.c_str());
}

class Server
{
public:
    explicit Server(const std::wstring& logDir) : m_job(CreateJobObjectW(nullptr, nullptr))
    {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(m_job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        const std::wstring exe = ExeDirectory() + L"\\TavroHost.exe";
        std::wstring cmd = L"\"" + exe + L"\" --port " + std::to_wstring(kPort) +
                           L" --idle-exit 30 --log-dir \"" + logDir + L"\"";
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        if (CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                           nullptr, &si, &pi))
        {
            AssignProcessToJobObject(m_job, pi.hProcess);
            ResumeThread(pi.hThread);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
            m_started = true;
        }
    }
    ~Server()
    {
        TerminateJobObject(m_job, 0);
        CloseHandle(m_job);
    }
    bool Started() const { return m_started; }

private:
    HANDLE m_job;
    bool m_started = false;
};

TavroOpenParams Params(const char* module)
{
    TavroOpenParams p;
    memset(&p, 0, sizeof p);
    p.size = sizeof p;
    strncpy(p.module, module, sizeof p.module - 1);
    p.level = TAVRO_LEVEL_VERBOSE;
    p.sizeLimitMiB = TAVRO_NO_SIZE_LIMIT;
    return p; // no log file
}

void CALLBACK Ignore(const TavroCallbackData*, UINT_PTR, UINT_PTR) {}

ITavro* OpenLogger(const char* module, bool link, bool callback = false)
{
    ITavro* log = Tavro_CreateObject();
    if (!log)
        return nullptr;
    if (link)
    {
        Tavro_SetProperty(log, TAVRO_PROP_OPTIONS, 4,
                          TAVRO_OPT_SERVER_LINK | TAVRO_OPT_NO_SERVER_START |
                              TAVRO_OPT_TIME_COLUMN);
        Tavro_SetProperty(log, TAVRO_PROP_SERVER_PORT, 4, kPort);
    }
    if (callback)
    {
        TavroCallbackInfo info = {&Ignore, 0, 0};
        Tavro_SetCallBack(log, &info);
    }
    TavroOpenParams p = Params(module);
    if (!Tavro_Open(log, &p))
    {
        Tavro_FreeObject(log);
        return nullptr;
    }
    return log;
}

// Logs perThread records from each of threads threads; seconds spent, and the
// longest time any one thread spent in its calls.
double LogFrom(ITavro* log, int threads, int perThread, double* busiest)
{
    std::vector<std::thread> workers;
    std::vector<double> spent(size_t(threads), 0.0);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(
            [&, t]
            {
                ++ready;
                while (!go)
                    Sleep(0);
                const double start = Now();
                for (int i = 0; i < perThread; ++i)
                    Tavro_LogRawStrA(log, 3, kText);
                spent[size_t(t)] = Now() - start;
            });
    while (ready < threads)
        Sleep(0);
    const double start = Now();
    go = true;
    for (std::thread& w : workers)
        w.join();
    *busiest = *std::max_element(spent.begin(), spent.end());
    return Now() - start;
}

void Throughput(const std::wstring& logDir, int threads, int total, const char* module,
                bool print = true)
{
    ITavro* log = OpenLogger(module, true);
    if (!log)
    {
        printf("# link-throughput threads=%d: Open failed\n", threads);
        return;
    }
    const std::wstring file =
        logDir + L"\\net_bench_" + std::wstring(module, module + strlen(module)) + L".log";
    const unsigned long long before = FileSize(file);
    const unsigned long long want = before + kLineBytes * unsigned(total);
    const double start = Now();
    double busiest = 0;
    LogFrom(log, threads, total / threads, &busiest);
    Tavro_Close(log, 0); // every record has left the logger
    const double sent = Now() - start;
    Tavro_FreeObject(log);
    while (FileSize(file) < want && Now() - start < 120)
        Sleep(1);
    const double arrived = Now() - start;
    if (FileSize(file) != want)
        printf("# link-throughput threads=%d: the server's file holds %llu bytes, not %llu\n",
               threads, FileSize(file), want);
    if (!print)
        return;
    printf("bench workload=link-throughput system=tavro threads=%d records_per_s=%.0f\n", threads,
           total / arrived);
    printf("bench workload=link-send system=tavro threads=%d records_per_s=%.0f\n", threads,
           total / sent);
}

// Host-thread cost: ns per call over bursts that the worker drains between.
// Without the link a worker runs only for a sink: a callback that does nothing.
void Cost(const char* name, bool link, bool callback, int threads, const char* module)
{
    const int kBurst = 100000, kRounds = 7;
    std::vector<double> perCall;
    for (int round = 0; round < kRounds; ++round)
    {
        ITavro* log = OpenLogger(module, link, callback);
        if (!log)
        {
            printf("# log-cost: Open failed\n");
            return;
        }
        double busiest = 0;
        LogFrom(log, threads, kBurst / threads, &busiest);
        perCall.push_back(busiest * 1e9 / (kBurst / threads));
        Tavro_Close(log, 0);
        Tavro_FreeObject(log);
    }
    std::sort(perCall.begin(), perCall.end());
    printf("bench workload=%s system=tavro threads=%d ns_per_call=%.1f\n", name, threads,
           perCall[perCall.size() / 2]);
}
} // namespace

int main()
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring logDir =
        std::wstring(temp) + L"tavro_net_bench_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(logDir.c_str(), nullptr);
    {
        Server server(logDir);
        if (!server.Started())
        {
            printf("# TavroHost.exe could not be started\n");
            return 1;
        }
        // The first Open waits (up to the connect timeout) for the server to listen.
        Throughput(logDir, 1, 200000, "WARMUP", false);
        Throughput(logDir, 1, 2000000, "ONE");
        Throughput(logDir, 4, 2000000, "FOUR");
        for (int threads : {1, 4})
        {
            Cost("log-cost-callback-link-off", false, true, threads, "COSTOFF");
            Cost("log-cost-callback-link-on", true, true, threads, "COSTON");
            Cost("log-cost-link-only", true, false, threads, "COSTLINK");
        }
    }
    RemoveTree(logDir);
    return 0;
}

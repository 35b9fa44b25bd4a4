// What the link benchmarks share: the clock, the server run inside a job
// that ends it with the program, loggers linked to it, the server's files,
// and logging from several threads at once. One bench thread drives them.
#pragma once
#include "QpcSeconds.h"
#include "Tavro.h"
#include <winsock2.h>
#include <windows.h>
#include <psapi.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace net_bench
{
// 60 characters.
const char kText[] = "bench record 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHI";
static_assert(sizeof kText - 1 == 60, "the record text is 60 characters");

inline std::wstring ExeDirectory()
{
    wchar_t p[MAX_PATH];
    GetModuleFileNameW(nullptr, p, MAX_PATH);
    *wcsrchr(p, L'\\') = 0;
    return p;
}

inline std::wstring Wide(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

inline unsigned long long FileSize(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &d))
        return 0;
    return (static_cast<unsigned long long>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

// The last bytes of a file (at most n).
inline std::string Tail(const std::wstring& path, DWORD n)
{
    std::string out;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return out;
    LARGE_INTEGER size = {};
    GetFileSizeEx(h, &size);
    LARGE_INTEGER at;
    at.QuadPart = size.QuadPart > LONGLONG(n) ? size.QuadPart - n : 0;
    SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
    out.resize(n);
    DWORD got = 0;
    ReadFile(h, &out[0], n, &got, nullptr);
    out.resize(got);
    CloseHandle(h);
    return out;
}

// Lines of a file that hold the bench's record text (not the server's notes,
// nor a logger's own lines about its queue or link).
inline unsigned long long RecordLines(const std::wstring& path)
{
    unsigned long long lines = 0, notes = 0;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    static char buffer[1 << 20];
    std::string carry;
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got)
    {
        carry.append(buffer, got);
        size_t from = 0;
        for (size_t at = carry.find('\n'); at != std::string::npos; at = carry.find('\n', from))
        {
            ++lines;
            const std::string_view line(carry.data() + from, at - from);
            notes += line.find(kText) == std::string_view::npos;
            from = at + 1;
        }
        carry.erase(0, from);
    }
    CloseHandle(h);
    return lines - notes;
}

// A server file and the files it rolled over to (name_1.log, ...), oldest first.
inline std::vector<std::wstring> RolledFiles(const std::wstring& file)
{
    std::vector<std::wstring> files;
    if (FileSize(file) || GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES)
        files.push_back(file);
    const std::wstring stem = file.substr(0, file.rfind(L'.'));
    for (int n = 1;; ++n)
    {
        const std::wstring next = stem + L"_" + std::to_wstring(n) + L".log";
        if (GetFileAttributesW(next.c_str()) == INVALID_FILE_ATTRIBUTES)
            break;
        files.push_back(next);
    }
    return files;
}

// Record lines of a server file and the files it rolled over to.
inline unsigned long long RolledRecordLines(const std::wstring& file)
{
    unsigned long long n = 0;
    for (const std::wstring& f : RolledFiles(file))
        n += RecordLines(f);
    return n;
}

// Waits until the server's file (or the last it rolled over to) shows that
// the client that wrote it last is gone: its records are all in, and the
// server's note of its going is written after them. False after timeout seconds.
inline bool WaitClientGone(const std::wstring& file, double timeout)
{
    const double start = QpcSeconds();
    for (;;)
    {
        const std::vector<std::wstring> files = RolledFiles(file);
        if (!files.empty() && Tail(files.back(), 512).find(" gone: ") != std::string::npos)
            return true;
        if (QpcSeconds() - start > timeout)
            return false;
        Sleep(1);
    }
}

// TavroHost.exe of the build on port with its files in logDir (and the
// given further arguments), inside a job that ends it with the program.
class Server
{
public:
    Server(unsigned port, const std::wstring& logDir, const std::wstring& more = L"")
        : m_job(CreateJobObjectW(nullptr, nullptr))
    {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(m_job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        const std::wstring exe = ExeDirectory() + L"\\TavroHost.exe";
        std::wstring cmd = L"\"" + exe + L"\" --port " + std::to_wstring(port) +
                           L" --idle-exit 30 --log-dir \"" + logDir + L"\" " + more;
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        if (CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                           nullptr, &si, &pi))
        {
            AssignProcessToJobObject(m_job, pi.hProcess);
            ResumeThread(pi.hThread);
            CloseHandle(pi.hThread);
            m_process = pi.hProcess;
        }
    }
    ~Server()
    {
        TerminateJobObject(m_job, 0);
        if (m_process)
            CloseHandle(m_process);
        CloseHandle(m_job);
    }
    bool Started() const { return m_process != nullptr; }
    // Working set and committed private bytes of the server.
    PROCESS_MEMORY_COUNTERS Memory() const
    {
        PROCESS_MEMORY_COUNTERS m = {};
        m.cb = sizeof m;
        GetProcessMemoryInfo(m_process, &m, sizeof m);
        return m;
    }

private:
    HANDLE m_job;
    HANDLE m_process = nullptr;
};

inline TavroOpenParams Params(const char* module)
{
    TavroOpenParams p;
    memset(&p, 0, sizeof p);
    p.size = sizeof p;
    memcpy(p.module, module, strnlen(module, sizeof p.module - 1)); // the rest stays zero
    p.level = TAVRO_LEVEL_VERBOSE;
    p.sizeLimitMiB = TAVRO_NO_SIZE_LIMIT;
    return p; // no log file
}

inline void CALLBACK Ignore(const TavroCallbackData*, UINT_PTR, UINT_PTR) {}

// A logger with the link to port on (and the other sinks off), or with a
// callback that does nothing; null when Open fails.
inline ITavro* OpenLogger(unsigned port, const char* module, bool link, bool callback = false)
{
    ITavro* log = Tavro_CreateObject();
    if (!log)
        return nullptr;
    if (link)
    {
        Tavro_SetProperty(log, TAVRO_PROP_OPTIONS, 4,
                          TAVRO_OPT_SERVER_LINK | TAVRO_OPT_NO_SERVER_START |
                              TAVRO_OPT_TIME_COLUMN);
        Tavro_SetProperty(log, TAVRO_PROP_SERVER_PORT, 4, port);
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

// Runs body(t) on threads threads that start together; seconds until all are done.
template <typename Body> double RunThreads(int threads, Body body)
{
    std::vector<std::thread> workers;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(
            [&, t]
            {
                ++ready;
                while (!go)
                    Sleep(0);
                body(t);
            });
    while (ready < threads)
        Sleep(0);
    const double start = QpcSeconds();
    go = true;
    for (std::thread& w : workers)
        w.join();
    return QpcSeconds() - start;
}

// Logs perThread records from each of threads threads; seconds spent, and the
// longest time any one thread spent in its calls.
inline double LogFrom(ITavro* log, int threads, int perThread, double* busiest)
{
    std::vector<double> spent(size_t(threads), 0.0);
    const double took = RunThreads(threads,
                                   [&](int t)
                                   {
                                       const double start = QpcSeconds();
                                       for (int i = 0; i < perThread; ++i)
                                           Tavro_LogRawStrA(log, 3, kText);
                                       spent[size_t(t)] = QpcSeconds() - start;
                                   });
    *busiest = *std::max_element(spent.begin(), spent.end());
    return took;
}

// Logs perThread records from each of threads threads; a call refused
// because the logger's queue is at its bound (Max Queue Size) is tried again
// until it is taken, so that every record reaches the server. Seconds spent.
inline double LogAllFrom(ITavro* log, int threads, int perThread)
{
    return RunThreads(threads,
                      [&](int)
                      {
                          for (int i = 0; i < perThread; ++i)
                              while (!Tavro_LogRawStrA(log, 3, kText))
                                  Sleep(0);
                      });
}

// The server's file of a logger of this program with the given module.
inline std::wstring ServerFile(const std::wstring& logDir, const char* module)
{
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string stem = strrchr(exe, '\\') + 1;
    stem = stem.substr(0, stem.rfind('.'));
    return logDir + L"\\" + Wide(stem + "_" + module + ".log");
}
} // namespace net_bench

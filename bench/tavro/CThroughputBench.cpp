#include "CThroughputBench.h"
#include "BenchText.h"
#include "CCycleClock.h"
#include "CTavroTarget.h"
#include "CWorkerHold.h"
#include <windows.h>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

bool CThroughputBench::Run(ILogTarget& target, const std::wstring& file, int threads,
                           unsigned perThread, double budgetSeconds, Throughput& result)
{
    TargetSetup setup;
    setup.file = file;
    setup.level = 3;
    setup.ring = false;
    setup.callback = TavroCallbackInfo{nullptr, 0, 0};
    if (!target.Open(setup))
        return false;

    std::atomic<int> ready(0);
    std::atomic<bool> go(false);
    std::atomic<bool> stop(false);
    std::atomic<int> done(0);
    std::atomic<uint64_t> logged(0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(
            [&, t]()
            {
                const unsigned base = unsigned(t) * perThread;
                ready.fetch_add(1);
                while (!go.load(std::memory_order_acquire))
                    YieldProcessor();
                unsigned i = 0;
                while (i < perThread)
                {
                    if (i % kStopCheck == 0 && stop.load(std::memory_order_relaxed))
                        break;
                    target.Text(base + i);
                    ++i;
                }
                logged.fetch_add(i);
                done.fetch_add(1);
            });
    while (ready.load() < threads)
        Sleep(0);
    const double start = CCycleClock::Seconds();
    go.store(true, std::memory_order_release);
    while (done.load(std::memory_order_acquire) < threads)
    {
        YieldProcessor();
        if (CCycleClock::Seconds() - start >= budgetSeconds)
            stop.store(true, std::memory_order_relaxed);
    }
    const double lastReturn = CCycleClock::Seconds();
    for (std::thread& w : workers)
        w.join();
    target.Close();
    const double end = CCycleClock::Seconds();

    result.seconds = end - start;
    result.hostSeconds = lastReturn - start;
    result.expected = logged.load();
    result.lines = 0;
    result.bytes = 0;
    CountLines(file, &result.lines, &result.bytes);
    return true;
}

bool CThroughputBench::RunParts(const std::wstring& file, unsigned records, PipelineParts& result)
{
    CWorkerHold hold;
    if (!hold.IsValid())
        return false;
    CTavroTarget target;
    TargetSetup setup;
    setup.file = file;
    setup.level = BenchText::kLevel;
    setup.ring = false;
    setup.callback = hold.Callback();
    if (!target.Open(setup))
        return false;
    target.Text(0);
    if (!hold.WaitHeld(10000))
    {
        hold.Release();
        return false;
    }
    const double start = CCycleClock::Seconds();
    for (unsigned i = 0; i < records; ++i)
        target.Text(i + 1);
    const double queued = CCycleClock::Seconds();
    // No callback from here on: the worker renders and writes only.
    const TavroCallbackInfo none = {nullptr, 0, 0};
    Tavro_SetCallBack(target.Logger(), &none);
    const double released = CCycleClock::Seconds();
    hold.Release();
    target.Close();
    const double end = CCycleClock::Seconds();
    result.hostSeconds = queued - start;
    result.drainSeconds = end - released;
    result.expected = uint64_t(records) + 1;
    result.lines = 0;
    result.bytes = 0;
    CountLines(file, &result.lines, &result.bytes);
    return true;
}

bool CThroughputBench::CountLines(const std::wstring& file, uint64_t* lines, uint64_t* bytes)
{
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    std::vector<char> chunk(1 << 20);
    uint64_t n = 0;
    uint64_t total = 0;
    DWORD got = 0;
    while (ReadFile(h, chunk.data(), DWORD(chunk.size()), &got, nullptr) && got)
    {
        total += got;
        const char* p = chunk.data();
        const char* e = p + got;
        while ((p = static_cast<const char*>(memchr(p, '\n', size_t(e - p)))) != nullptr)
        {
            ++n;
            ++p;
        }
    }
    CloseHandle(h);
    *lines = n;
    *bytes = total;
    return true;
}

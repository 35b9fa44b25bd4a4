// Many loggers in one process: created, opened, closed and freed in a rolling
// window, each writing its own file.
#include "CProcessFigures.h"
#include "CStaticCore.h"
#include "CWatchdog.h"
#include "ReliabilityScale.h"
#include "TavroTestSupport.h"
#include <cstdio>
#include <deque>

using namespace tavro_test;

namespace
{
const int kLoggers = Scaled(1000, 5000);
const size_t kOpenAtOnce = 32;
const int kMessages = 20;

struct OpenLogger
{
    int index;
    ITavro* obj;
    std::wstring path;
    LONG delivered;
};

void CALLBACK Count(const TavroCallbackData*, UINT_PTR user1, UINT_PTR)
{
    ++reinterpret_cast<OpenLogger*>(user1)->delivered; // one worker per logger
}

// The file of a closed logger: its kMessages lines, its own tags, in order.
bool FileHoldsItsMessages(const OpenLogger& l, std::string* why)
{
    const std::string text = ReadWholeFile(l.path);
    size_t at = 0;
    for (int m = 0; m < kMessages; ++m)
    {
        char tag[32];
        snprintf(tag, sizeof tag, " L%d M%d\r\n", l.index, m);
        const size_t hit = text.find(tag, at);
        if (hit == std::string::npos)
        {
            *why = "missing" + std::string(tag);
            return false;
        }
        at = hit + strlen(tag);
    }
    if (at != text.size())
    {
        *why = "more text than its messages";
        return false;
    }
    return true;
}

// Creates, opens, fills, closes and frees count loggers, keeping at most
// kOpenAtOnce open; each writes its own file, checked when it is retired.
struct WindowRun
{
    int failures = 0, wrongFiles = 0, peakOpen = 0;
    std::string firstWhy;

    void Run(const CTestDir& dir, int first, int count)
    {
        std::deque<OpenLogger> window;
        for (int i = first; i < first + count; ++i)
        {
            if (window.size() == kOpenAtOnce)
                Retire(window);
            window.push_back(OpenLogger{i, Tavro_CreateObject(), std::wstring(), 0});
            OpenLogger& l = window.back(); // a deque keeps its elements in place
            if (!l.obj)
            {
                ++failures;
                window.pop_back();
                continue;
            }
            l.path = dir / (L"m" + std::to_wstring(i) + L".log");
            TavroCallbackInfo info = {&Count, reinterpret_cast<UINT_PTR>(&l), 0};
            Tavro_SetCallBack(l.obj, &info);
            TavroOpenParams p = CallbackParams(TAVRO_LEVEL_VERBOSE);
            p.fileOutput = 1;
            wcscpy(p.logPath, l.path.c_str());
            if (Tavro_Open(l.obj, &p) != 1)
            {
                ++failures;
                Tavro_FreeObject(l.obj);
                window.pop_back();
                continue;
            }
            for (int m = 0; m < kMessages; ++m)
            {
                const int ok = m % 2 ? Tavro_LogFmtStrA(l.obj, 3, "L%d M%d", i, m)
                                     : l.obj->LogFmtStrA(3, "L%d M%d", i, m);
                failures += ok != 1;
            }
            if (int(window.size()) > peakOpen)
                peakOpen = int(window.size());
        }
        while (!window.empty())
            Retire(window);
    }

    void Retire(std::deque<OpenLogger>& window)
    {
        OpenLogger& l = window.front();
        if (Tavro_Close(l.obj, 0) != 1)
            ++failures;
        Tavro_FreeObject(l.obj);
        std::string why;
        if ((l.delivered != kMessages || !FileHoldsItsMessages(l, &why)) && !wrongFiles++)
            firstWhy = "logger " + std::to_string(l.index) + ": " + why + ", " +
                       std::to_string(l.delivered) + " callbacks";
        DeleteFileW(l.path.c_str());
        window.pop_front();
    }
};
} // namespace

// Proves: 1000 loggers, 32 of them open at once to 32 different files, each
// deliver all their messages to their own file and callback, and once all are
// freed the process holds no more handles, memory or record-heap blocks than
// after a first window of 32 had come and gone.
TEST(RELIABILITY_SUITE(ManyLoggers), ThousandLoggersThirtyTwoOpenAtOnce)
{
    CTestDir dir;
    WindowRun warmUp;
    warmUp.Run(dir, -int(kOpenAtOnce), int(kOpenAtOnce));
    ASSERT_EQ(0, warmUp.failures + warmUp.wrongFiles) << warmUp.firstWhy;
    DlHeapStats heapBefore{}, heapAfter{};
    ASSERT_TRUE(CStaticCore::Heap(&heapBefore));
    const CProcessFigures before = CProcessFigures::Now();
    const DWORD start = GetTickCount();
    WindowRun run;
    {
        CWatchdog watchdog(kLongRun ? 280000 : 120000, "1000 loggers");
        run.Run(dir, 0, kLoggers);
    }
    const DWORD seconds = GetTickCount() - start;
    const CProcessFigures after = CProcessFigures::Now();
    ASSERT_TRUE(CStaticCore::Heap(&heapAfter));

    EXPECT_EQ(0, run.failures);
    EXPECT_EQ(0, run.wrongFiles) << run.firstWhy;
    EXPECT_EQ(int(kOpenAtOnce), run.peakOpen);
    EXPECT_LE(after.handles, before.handles) << CProcessFigures::Compare(before, after);
    EXPECT_LT(after.privateBytes, before.privateBytes + 4 * 1048576ull);
    EXPECT_EQ(heapBefore.inUseBytes, heapAfter.inUseBytes);
    printf("[ figures  ] %d loggers, %d open at once, %d messages each, %.2f s; %s; heap in use "
           "%u -> %u bytes, footprint %.1f -> %.1f MiB, peak %.1f MiB\n",
           kLoggers, run.peakOpen, kMessages, seconds / 1000.0,
           CProcessFigures::Compare(before, after).c_str(), unsigned(heapBefore.inUseBytes),
           unsigned(heapAfter.inUseBytes), double(heapBefore.footprint) / 1048576.0,
           double(heapAfter.footprint) / 1048576.0, double(heapAfter.maxFootprint) / 1048576.0);
}

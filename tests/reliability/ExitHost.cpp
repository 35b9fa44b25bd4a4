// TavroExitHost: a host program that logs into a file and ends without
// closing its logger, the way a host that crashes out or forgets Close does.
//   TavroExitHost <how> <log path> <messages> <cache MiB>
// how: "exit"     waits until the callback has seen every message, then ExitProcess(7)
//      "return"   the same, then returns 7 from main (the C runtime's exit path)
//      "busy"     ExitProcess(7) while 4 threads are still logging
// Each message is "x<thread> <number> " and padding, about 100 characters.
#include "Tavro.h"
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::atomic<long> g_delivered{0};

void CALLBACK Count(const TavroCallbackData*, UINT_PTR, UINT_PTR)
{
    ++g_delivered;
}

void LogMany(ITavro* obj, int thread, long count)
{
    char text[128];
    for (long i = 0; i < count; ++i)
    {
        snprintf(text, sizeof text, "x%d %07ld %080d", thread, i, 0);
        Tavro_LogRawStrA(obj, 3, text);
    }
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 5)
        return 2;
    const std::wstring how = argv[1];
    const long count = wcstol(argv[3], nullptr, 10);
    ITavro* obj = Tavro_CreateObject();
    if (!obj)
        return 3;
    Tavro_SetProperty(obj, TAVRO_PROP_CACHE_SIZE, 4, wcstoul(argv[4], nullptr, 10));
    TavroCallbackInfo info = {&Count, 0, 0};
    Tavro_SetCallBack(obj, &info);
    TavroOpenParams p;
    memset(&p, 0, sizeof p);
    p.size = sizeof p;
    strcpy(p.module, "EXIT");
    p.level = TAVRO_LEVEL_VERBOSE;
    p.fileOutput = 1;
    wcsncpy(p.logPath, argv[2], 259);
    p.sizeLimitMiB = TAVRO_NO_SIZE_LIMIT;
    if (!Tavro_Open(obj, &p))
        return 4;

    if (how == L"busy")
    {
        for (int t = 0; t < 4; ++t)
            std::thread(LogMany, obj, t, 1L << 30).detach();
        while (g_delivered < count)
            Sleep(1);
        ExitProcess(7);
    }
    LogMany(obj, 0, count);
    while (g_delivered < count)
        Sleep(1);
    if (how == L"exit")
        ExitProcess(7);
    return 7; // no Close, no FreeObject
}

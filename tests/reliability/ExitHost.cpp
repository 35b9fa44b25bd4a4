// TavroExitHost: a host program that logs into a file and ends without
// closing its logger, the way a host that crashes out or forgets Close does;
// or, in link mode, an ordinary host whose logger also sends to the server.
//   TavroExitHost <how> <log path> <messages> <cache MiB> [<module> <event>]
// how: "exit"     waits until the callback has seen every message, then ExitProcess(7)
//      "return"   the same, then returns 7 from main (the C runtime's exit path)
//      "busy"     ExitProcess(7) while 4 threads are still logging
//      "link"     module as given, the server link on (from the Tavro.ini beside
//                 Tavro.dll): logs half, waits for the named event, logs the rest,
//                 closes and returns 0 (4 when Open failed, 5 when the event
//                 never came)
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
    if (argc != 5 && argc != 7)
        return 2;
    const std::wstring how = argv[1];
    const bool link = how == L"link";
    if (link != (argc == 7))
        return 2;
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
    if (link)
        WideCharToMultiByte(CP_ACP, 0, argv[5], -1, p.module, 12, nullptr, nullptr);
    p.module[11] = 0;
    p.level = TAVRO_LEVEL_VERBOSE;
    p.fileOutput = 1;
    wcsncpy(p.logPath, argv[2], 259);
    p.sizeLimitMiB = TAVRO_NO_SIZE_LIMIT;
    if (!Tavro_Open(obj, &p))
        return 4;

    if (link)
    {
        HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, argv[6]);
        LogMany(obj, 0, count / 2);
        const bool released = go && WaitForSingleObject(go, 60000) == WAIT_OBJECT_0;
        if (go)
            CloseHandle(go);
        char text[128];
        for (long i = count / 2; i < count; ++i)
        {
            snprintf(text, sizeof text, "x0 %07ld %080d", i, 0);
            Tavro_LogRawStrA(obj, 3, text);
        }
        Tavro_Close(obj, 0);
        Tavro_FreeObject(obj);
        return released ? 0 : 5;
    }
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

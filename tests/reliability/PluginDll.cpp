// TavroPlugin.dll: a plug-in DLL of the host that owns a logger and closes it
// in its own DLL_PROCESS_DETACH, as plug-ins do. Built twice: with the C
// exports (Close and FreeObject in the detach) and, with TAVRO_PLUGIN_GLOBAL,
// as a global tavro::Logger whose destructor runs in the detach.
//   Plugin_Start(path, messages, threads): opens the logger on path and logs
//   messages lines ("x<thread> <number> " and padding) from each of threads
//   threads, returning once all were logged; 0 when Open failed.
#include "Tavro.h"
#include "TavroLogger.hpp"
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <thread>
#include <vector>

namespace
{
#if defined(TAVRO_PLUGIN_GLOBAL)
tavro::Logger g_logger;
ITavro* Object() { return g_logger.Get(); }
#else
ITavro* g_object = nullptr;
ITavro* Object() { return g_object; }
#endif

void LogMany(int thread, long count)
{
    char text[128];
    for (long i = 0; i < count; ++i)
    {
        snprintf(text, sizeof text, "x%d %07ld %080d", thread, i, 0);
        Tavro_LogRawStrA(Object(), 3, text);
    }
}
} // namespace

extern "C" __declspec(dllexport) int Plugin_Start(const wchar_t* path, long messages, int threads)
{
#if !defined(TAVRO_PLUGIN_GLOBAL)
    g_object = Tavro_CreateObject();
#endif
    if (!Object())
        return 0;
    TavroOpenParams p;
    memset(&p, 0, sizeof p);
    p.size = sizeof p;
    strcpy(p.module, "PLUGIN");
    p.level = TAVRO_LEVEL_VERBOSE;
    p.fileOutput = 1;
    wcsncpy(p.logPath, path, 259);
    p.sizeLimitMiB = TAVRO_NO_SIZE_LIMIT;
    if (!Tavro_Open(Object(), &p))
        return 0;
    std::vector<std::thread> loggers;
    for (int t = 0; t < threads; ++t)
        loggers.emplace_back(LogMany, t, messages);
    for (auto& t : loggers)
        t.join();
    return 1;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
#if !defined(TAVRO_PLUGIN_GLOBAL)
    if (reason == DLL_PROCESS_DETACH && g_object)
    {
        Tavro_Close(g_object, 0);
        Tavro_FreeObject(g_object);
        g_object = nullptr;
    }
#else
    (void)reason;
#endif
    return TRUE;
}

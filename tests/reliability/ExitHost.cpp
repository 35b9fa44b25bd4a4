// TavroExitHost: a host program that logs into a file and ends in one of the
// ways a host can end without closing its logger (or, in link and append
// mode, an ordinary host that closes it).
//   TavroExitHost <how> <log path> <messages> <cache MiB> [<name>]
//   TavroExitHost link <log path> <messages> <cache MiB> <module> <event>
// With a callback that counts what the worker delivered:
//   "exit"     waits until the callback has seen every message, then ExitProcess(7)
//   "return"   the same, then returns 7 from main (the C runtime's exit path)
//   "busy"     ExitProcess(7) while 4 threads are still logging
//   "counted"  4 threads log; each stores how many of its calls returned 1 in
//              the file mapping <name> (four 32-bit words); ExitProcess(7) once
//              they total <messages>, while they go on logging
//   "link"     module as given, the server link on (from the Tavro.ini beside
//              Tavro.dll): logs half, waits for the named event, logs the rest,
//              closes and returns 0 (4 when Open failed, 5 when the event
//              never came)
// Without a callback, right after the last logging call returned:
//   "kill"     sets the event <name> and sleeps, to be killed by the test
//   "exitnow"  ExitProcess(7)
//   "abort"    abort()
//   "cbabort"  abort() from inside the callback, at the delivery of the middle
//              message, once every message was logged
//   "fault"    writes through a null pointer (an access violation)
//   "chained"  the same, with an unhandled-exception filter of its own installed
//              before the logger existed; it creates <log path>.chained
//   "append"   opens in append mode, logs as thread <name> (0 to 3), closes,
//              returns 0
//   "wide"     logs wide text (CJK, an emoji, a lone surrogate) raw and
//              formatted, and a dump, in turn; then ExitProcess(7)
//   "widefault" the same, then an access violation
//   "abortbare", "faultbare": the same end without ever opening a logger
// Several threads logging flat out, each counting its calls that returned 1
// in the file mapping <name> (four 32-bit words), ExitProcess(7) once they
// total <messages>, while they go on logging:
//   "append2", "append4": 2 or 4 loggers append to <log path>, one thread each
//   "rollflood" one logger with a 1 MiB size limit, 4 threads
//   "rollstopN" the same; the library is the exit tests' own build, whose
//              worker stops at its file's stop point N (CWriteJournal) once;
//              ExitProcess(7) 200 ms after it got there (10 when the library
//              has no stop points, 11 when the point was not reached)
// Two threads log flat out, counting as above; at the delivery of message
// <messages> the callback copies the two counts to words 4 and 5 of the
// mapping (what was accepted when the crash began), then:
//   "cbfault"  faults (an access violation on the worker)
//   "cbblock"  blocks for good, and the main thread faults 100 ms later (it
//              copies the counts then instead)
// Host threads log flat out, each storing how many of its calls returned 1
// (and, "flood", how many returned 0) in the file mapping <name> (words 0-3
// accepted, 4-7 refused, 8 a result), while the host ends:
//   "cbabort2", "cbexit2"  2 threads; abort() / ExitProcess(7) from inside the
//              callback at the delivery of message <messages>
//   "fault2"   2 threads; an access violation on the main thread once they
//              have <messages> accepted calls
//   "flood"    4 threads and a slow callback against the queue's bound (from
//              the Tavro.ini beside the host); ExitProcess(7) once <messages>
//              calls were refused
//   "handler2" 2 threads; an access violation on the main thread, which a
//              vectored handler of the host's own answers with Tavro_WriteOut
//              (its result in word 8) and TerminateProcess(9)
// A plug-in DLL <name> (TavroPlugin.dll or TavroPluginGlobal.dll) that owns
// the logger and closes it in its own DLL_PROCESS_DETACH, two threads logging
// <messages> each:
//   "plugfree" unloads it with FreeLibrary, then returns 0 (8 when it could
//              not be loaded, 9 when its logger did not open)
//   "plugexit" ExitProcess(7) with it still loaded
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
std::wstring g_chainedMark;

void CALLBACK Count(const TavroCallbackData*, UINT_PTR, UINT_PTR)
{
    ++g_delivered;
}

std::atomic<bool> g_allLogged{false};
long g_abortAt = 0;

// At the delivery of message g_abortAt: waits until every message was logged,
// then aborts on the worker thread.
void CALLBACK AbortInside(const TavroCallbackData*, UINT_PTR, UINT_PTR)
{
    if (++g_delivered != g_abortAt)
        return;
    while (!g_allLogged)
        Sleep(1);
    abort();
}

// Logs count messages as thread; with accepted, stores the number of calls
// that returned 1 there after each call, with refused the number that
// returned 0.
void LogMany(ITavro* obj, int thread, long count, volatile LONG* accepted = nullptr,
             volatile LONG* refused = nullptr)
{
    char text[128];
    LONG ok = 0, no = 0;
    for (long i = 0; i < count; ++i)
    {
        snprintf(text, sizeof text, "x%d %07ld %080d", thread, ok, 0);
        if (Tavro_LogRawStrA(obj, 3, text) == 1)
            ++ok;
        else
            ++no;
        if (accepted)
            InterlockedExchange(accepted, ok);
        if (refused)
            InterlockedExchange(refused, no);
    }
}

// The ways whose threads count their calls in the mapping <name>.
volatile LONG* g_shared = nullptr;
long g_endAt = 0;
bool g_endByAbort = false;

// At the delivery of message g_endAt, on the worker thread: the host ends.
void CALLBACK EndInside(const TavroCallbackData*, UINT_PTR, UINT_PTR)
{
    if (++g_delivered != g_endAt)
        return;
    if (g_endByAbort)
        abort();
    ExitProcess(7);
}

// A slow worker: some 20 microseconds per record.
void CALLBACK Slow(const TavroCallbackData*, UINT_PTR, UINT_PTR)
{
    LARGE_INTEGER f, start, now;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&start);
    do
        QueryPerformanceCounter(&now);
    while ((now.QuadPart - start.QuadPart) * 50000 < f.QuadPart);
}

// The host's own crash handling: writes the loggers out, then ends the
// process at once (no exit path of the library runs).
LONG CALLBACK WriteOutAndEnd(EXCEPTION_POINTERS* info)
{
    if (info->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION)
        return EXCEPTION_CONTINUE_SEARCH;
    InterlockedExchange(g_shared + 8, 2 + Tavro_WriteOut(10000));
    TerminateProcess(GetCurrentProcess(), 9);
    return EXCEPTION_CONTINUE_SEARCH;
}

// Starts threads loggers counting into the mapping and returns, or false.
bool StartCountedThreads(ITavro* obj, int threads)
{
    for (int t = 0; t < threads; ++t)
        std::thread(LogMany, obj, t, 1L << 30, g_shared + t, g_shared + 4 + t).detach();
    return true;
}

long Sum(int from, int count)
{
    long sum = 0;
    for (int i = from; i < from + count; ++i)
        sum += g_shared[i];
    return sum;
}

LONG WINAPI OwnFilter(EXCEPTION_POINTERS*)
{
    HANDLE h =
        CreateFileW(g_chainedMark.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    return EXCEPTION_CONTINUE_SEARCH;
}

// Opens a logger on path: append mode, or with a 1 MiB size limit.
ITavro* OpenLogger(const wchar_t* path, unsigned cacheMiB, bool append)
{
    ITavro* obj = Tavro_CreateObject();
    if (!obj)
        return nullptr;
    Tavro_SetProperty(obj, TAVRO_PROP_CACHE_SIZE, 4, cacheMiB);
    TavroOpenParams p;
    memset(&p, 0, sizeof p);
    p.size = sizeof p;
    strcpy(p.module, "EXIT");
    p.level = TAVRO_LEVEL_VERBOSE;
    p.fileOutput = 1;
    wcsncpy(p.logPath, path, 259);
    p.sizeLimitMiB = append ? TAVRO_NO_SIZE_LIMIT : 1;
    p.fileFlags = append ? TAVRO_FILE_APPEND : 0;
    return Tavro_Open(obj, &p) ? obj : nullptr;
}

// The "append<N>", "rollflood" and "rollstop<N>" ways.
int RunFlood(const std::wstring& how, const wchar_t* path, long count, unsigned cacheMiB,
             const std::wstring& name)
{
    HANDLE map = OpenFileMappingW(FILE_MAP_WRITE, FALSE, name.c_str());
    volatile LONG* accepted =
        map ? static_cast<volatile LONG*>(MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, 16)) : nullptr;
    if (!accepted)
        return 6;
    const bool append = how.compare(0, 6, L"append") == 0;
    const int loggers = append ? int(wcstol(how.c_str() + 6, nullptr, 10)) : 1;
    if (loggers < 1 || loggers > 4)
        return 2;
    HANDLE reached = nullptr;
    if (how.compare(0, 8, L"rollstop") == 0)
    {
        typedef int(__cdecl * StopAt)(int, HANDLE);
        HMODULE tavro = GetModuleHandleW(L"Tavro.dll");
        StopAt stopAt = tavro ? reinterpret_cast<StopAt>(reinterpret_cast<void*>(
                                    GetProcAddress(tavro, "TavroTest_StopAt")))
                              : nullptr;
        reached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!stopAt || !reached || !stopAt(int(wcstol(how.c_str() + 8, nullptr, 10)), reached))
            return 10;
    }
    ITavro* obj[4] = {};
    for (int i = 0; i < loggers; ++i)
        if (!(obj[i] = OpenLogger(path, cacheMiB, append)))
            return 4;
    for (int t = 0; t < 4 && (append ? t < loggers : true); ++t)
        std::thread(LogMany, obj[append ? t : 0], t, 1L << 30, accepted + t, nullptr).detach();
    if (reached)
    {
        if (WaitForSingleObject(reached, 60000) != WAIT_OBJECT_0)
            return 11;
        Sleep(200);
        ExitProcess(7);
    }
    while (accepted[0] + accepted[1] + accepted[2] + accepted[3] < count)
        Sleep(1);
    ExitProcess(7);
}

void Fault()
{
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

volatile LONG* g_counts = nullptr; // the crash ways' mapping: accepted calls, then the copies
HANDLE g_blocked = nullptr;
bool g_blockInside = false;

void CopyCounts()
{
    g_counts[4] = g_counts[0];
    g_counts[5] = g_counts[1];
}

// At the delivery of message g_abortAt: faults, or blocks for good.
void CALLBACK CrashInside(const TavroCallbackData*, UINT_PTR, UINT_PTR)
{
    if (++g_delivered != g_abortAt)
        return;
    CopyCounts();
    if (!g_blockInside)
        Fault();
    SetEvent(g_blocked);
    Sleep(INFINITE);
}

// The "cbfault" and "cbblock" ways; the logger is open with CrashInside.
int RunCallbackCrash(ITavro* obj, const std::wstring& name)
{
    HANDLE map = OpenFileMappingW(FILE_MAP_WRITE, FALSE, name.c_str());
    g_counts =
        map ? static_cast<volatile LONG*>(MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, 32)) : nullptr;
    if (!g_counts)
        return 6;
    for (int t = 0; t < 2; ++t)
        std::thread(LogMany, obj, t, 1L << 30, g_counts + t, nullptr).detach();
    if (!g_blockInside)
        Sleep(INFINITE);
    WaitForSingleObject(g_blocked, INFINITE);
    Sleep(100);
    CopyCounts();
    Fault();
    return 2;
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 5 || argc > 7)
        return 2;
    const std::wstring how = argv[1];
    const bool link = how == L"link";
    if (link != (argc == 7))
        return 2;
    const std::wstring name = argc == 6 ? argv[5] : L"";
    const long count = wcstol(argv[3], nullptr, 10);
    if (how == L"abortbare")
        abort();
    if (how == L"faultbare")
        Fault();
    if ((how.compare(0, 6, L"append") == 0 && how.size() == 7) || how == L"rollflood" ||
        how.compare(0, 8, L"rollstop") == 0)
        return RunFlood(how, argv[2], count, unsigned(wcstoul(argv[4], nullptr, 10)), name);
    if (how == L"plugfree" || how == L"plugexit")
    {
        HMODULE plugin = LoadLibraryW(name.c_str());
        auto start = plugin ? reinterpret_cast<int (*)(const wchar_t*, long, int)>(
                                  reinterpret_cast<void*>(GetProcAddress(plugin, "Plugin_Start")))
                            : nullptr;
        if (!start)
            return 8;
        if (!start(argv[2], count, 2))
            return 9;
        if (how == L"plugexit")
            ExitProcess(7);
        FreeLibrary(plugin);
        return 0;
    }
    const bool shared = how == L"cbabort2" || how == L"cbexit2" || how == L"fault2" ||
                        how == L"flood" || how == L"handler2";
    if (shared)
    {
        HANDLE map = OpenFileMappingW(FILE_MAP_WRITE, FALSE, name.c_str());
        g_shared = map ? static_cast<volatile LONG*>(MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, 64))
                       : nullptr;
        if (!g_shared)
            return 6;
    }
    if (how == L"handler2")
        AddVectoredExceptionHandler(1, &WriteOutAndEnd);
    if (how == L"chained")
    {
        g_chainedMark = std::wstring(argv[2]) + L".chained";
        SetUnhandledExceptionFilter(&OwnFilter);
    }
    ITavro* obj = Tavro_CreateObject();
    if (!obj)
        return 3;
    Tavro_SetProperty(obj, TAVRO_PROP_CACHE_SIZE, 4, wcstoul(argv[4], nullptr, 10));
    const bool counting =
        how == L"exit" || how == L"return" || how == L"busy" || how == L"counted" || link;
    if (counting)
    {
        TavroCallbackInfo info = {&Count, 0, 0};
        Tavro_SetCallBack(obj, &info);
    }
    if (how == L"cbabort2" || how == L"cbexit2" || how == L"flood")
    {
        g_endAt = count;
        g_endByAbort = how == L"cbabort2";
        TavroCallbackInfo info = {how == L"flood" ? &Slow : &EndInside, 0, 0};
        Tavro_SetCallBack(obj, &info);
    }
    if (how == L"cbfault" || how == L"cbblock")
    {
        g_abortAt = count;
        g_blockInside = how == L"cbblock";
        g_blocked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        TavroCallbackInfo info = {&CrashInside, 0, 0};
        Tavro_SetCallBack(obj, &info);
    }
    if (how == L"cbabort")
    {
        g_abortAt = count / 2;
        TavroCallbackInfo info = {&AbortInside, 0, 0};
        Tavro_SetCallBack(obj, &info);
    }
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
    if (how == L"append")
        p.fileFlags = TAVRO_FILE_APPEND;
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
            std::thread(LogMany, obj, t, 1L << 30, nullptr, nullptr).detach();
        while (g_delivered < count)
            Sleep(1);
        ExitProcess(7);
    }
    if (how == L"counted")
    {
        HANDLE map = OpenFileMappingW(FILE_MAP_WRITE, FALSE, name.c_str());
        volatile LONG* accepted =
            map ? static_cast<volatile LONG*>(MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, 16))
                : nullptr;
        if (!accepted)
            return 6;
        for (int t = 0; t < 4; ++t)
            std::thread(LogMany, obj, t, 1L << 30, accepted + t, nullptr).detach();
        while (accepted[0] + accepted[1] + accepted[2] + accepted[3] < count)
            Sleep(1);
        ExitProcess(7);
    }
    if (how == L"cbfault" || how == L"cbblock")
        return RunCallbackCrash(obj, name);
    if (shared)
    {
        StartCountedThreads(obj, how == L"flood" ? 4 : 2);
        if (how == L"cbabort2" || how == L"cbexit2")
            Sleep(INFINITE); // the callback ends the host
        if (how == L"flood")
        {
            while (Sum(4, 4) < count)
                Sleep(1);
            ExitProcess(7);
        }
        while (Sum(0, 4) < count)
            Sleep(1);
        Fault();
    }
    if (how == L"append")
    {
        LogMany(obj, int(wcstol(name.c_str(), nullptr, 10)), count);
        Tavro_Close(obj, 0);
        Tavro_FreeObject(obj);
        return 0;
    }
    if (how == L"wide" || how == L"widefault")
    {
        const unsigned char bytes[3] = {0x22, 0x5C, 0x0A};
        for (long i = 0; i < count; ++i)
        {
            wchar_t text[64];
            swprintf(text, 64, L"\x65E5\x672C \xD83D\xDE00 \xD800 %07ld", i);
            if (i % 3 == 0)
                Tavro_LogRawStrW(obj, 3, text);
            else if (i % 3 == 1)
                Tavro_LogFmtStrW(obj, 3, L"%s \"fmt\"", text);
            else
                Tavro_LogBufData(obj, 3, bytes, sizeof bytes, TAVRO_DIR_IN, nullptr);
        }
        if (how == L"widefault")
            Fault();
        ExitProcess(7);
    }
    LogMany(obj, 0, count);
    if (how == L"kill")
    {
        HANDLE logged = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
        if (!logged)
            return 6;
        SetEvent(logged);
        Sleep(INFINITE);
    }
    if (how == L"exitnow")
        ExitProcess(7);
    if (how == L"abort")
        abort();
    if (how == L"cbabort")
    {
        g_allLogged = true;
        Sleep(INFINITE);
    }
    if (how == L"fault" || how == L"chained")
        Fault();
    if (!counting)
        return 2; // an unknown way
    while (g_delivered < count)
        Sleep(1);
    if (how == L"exit")
        ExitProcess(7);
    return 7; // no Close, no FreeObject
}

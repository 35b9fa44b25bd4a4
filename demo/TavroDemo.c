/* TavroDemo: creates a logger, registers a callback, opens it with a log file
 * and the link to the log server TavroHost.exe, logs one message of every
 * kind, closes and frees it, and shows what reached the callback, the logger's
 * settings, the log file and the server's log file. */
#include "Tavro.h"
#include <stdio.h>
#include <string.h>

/* Log text is in the ANSI code page; the demo prints it as UTF-8 so that any
 * terminal shows the letters. */
static void PrintAnsi(const char* text)
{
    static wchar_t wide[16384];
    static char utf8[49152];
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 16384);
    if (n > 0 && WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, sizeof utf8, NULL, NULL) > 0)
        fputs(utf8, stdout);
    else
        fputs(text, stdout);
}

static void CALLBACK OnRecord(const TavroCallbackData* d, UINT_PTR user1, UINT_PTR user2)
{
    int* count = (int*)user1;
    (void)user2;
    ++*count;
    printf("callback #%d: module=%s time=%s level=%lu kind=%lu direction=%lu\n", *count, d->module,
           d->time, (unsigned long)d->level, (unsigned long)d->kind, (unsigned long)d->direction);
    printf("  text: ");
    PrintAnsi(d->text);
}

static void PrintSettings(ITavro* log)
{
    unsigned options = 0, level = 0, ring = 0, cache = 0, port = 0, lines = 0, precise = 0;
    char ip[16];
    wchar_t path[MAX_PATH];
    Tavro_GetProperty(log, TAVRO_PROP_OPTIONS, 4, &options);
    Tavro_GetProperty(log, TAVRO_PROP_LEVEL, 4, &level);
    Tavro_GetProperty(log, TAVRO_PROP_RING_SIZE, 4, &ring);
    Tavro_GetProperty(log, TAVRO_PROP_CACHE_SIZE, 4, &cache);
    Tavro_GetProperty(log, TAVRO_PROP_SERVER_PORT, 4, &port);
    Tavro_GetProperty(log, TAVRO_PROP_MAX_BUF_LINES, 4, &lines);
    Tavro_GetProperty(log, TAVRO_PROP_PRECISE_TIME, 4, &precise);
    Tavro_GetProperty(log, TAVRO_PROP_SERVER_IP, sizeof ip, ip);
    printf("settings: options=0x%08x level=%u ring=%u cache=%u MiB server=%s:%u "
           "MaxBufLines=%u PreciseTime=%u\n",
           options, level, ring, cache, ip, port, lines, precise);
    if (Tavro_GetProperty(log, TAVRO_PROP_LOG_PATH, MAX_PATH, path) && path[0])
        printf("log file: %ls\n", path);
}

static unsigned long long FileSize(const wchar_t* path)
{
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &d))
        return 0;
    return ((unsigned long long)d.nFileSizeHigh << 32) | d.nFileSizeLow;
}

/* The server appends each run's records to its file; this shows what this
 * run added once the file has stopped growing (the server writes a client's
 * records out at the latest when the client leaves). */
static void PrintServerFile(const wchar_t* path, unsigned long long from)
{
    char buf[4096];
    DWORD got = 0;
    unsigned long long size = FileSize(path), seen = size;
    int quiet = 0, waited = 0;
    HANDLE h;
    LARGE_INTEGER at;
    while (waited < 10000 && (size <= from || quiet < 500))
    {
        Sleep(50);
        waited += 50;
        size = FileSize(path);
        quiet = size == seen ? quiet + 50 : 0;
        seen = size;
    }
    h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0,
                    NULL);
    if (h == INVALID_HANDLE_VALUE || size <= from)
    {
        printf("(nothing arrived at the server)\n");
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        return;
    }
    printf("---- server log file %ls (this run) ----\n", path);
    at.QuadPart = (LONGLONG)from;
    SetFilePointerEx(h, at, NULL, FILE_BEGIN);
    while (ReadFile(h, buf, sizeof buf - 1, &got, NULL) && got)
    {
        buf[got] = 0;
        PrintAnsi(buf);
    }
    printf("--------------------------\n");
    CloseHandle(h);
}

static void PrintFile(const wchar_t* path)
{
    char buf[4096];
    DWORD got = 0;
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
    {
        printf("(no log file)\n");
        return;
    }
    printf("---- log file content ----\n");
    while (ReadFile(h, buf, sizeof buf - 1, &got, NULL) && got)
    {
        buf[got] = 0;
        PrintAnsi(buf);
    }
    printf("--------------------------\n");
    CloseHandle(h);
}

int main(void)
{
    int count = 0;
    const int total = 4096;
    const unsigned char request[] = "GET /index.html HTTP/1.1\r\nHost: example\r\n\r\n";
    TavroCallbackInfo info;
    TavroOpenParams params;
    wchar_t path[MAX_PATH] = L"";
    wchar_t serverFile[MAX_PATH];
    unsigned long long serverFrom;
    int linked = 1;
    ITavro* log = Tavro_CreateObject();
    SetConsoleOutputCP(CP_UTF8);
    if (!log)
    {
        printf("no logger\n");
        return 1;
    }

    info.callback = OnRecord;
    info.user1 = (UINT_PTR)&count;
    info.user2 = 0;
    Tavro_SetCallBack(log, &info);
    /* The link bit makes Open start TavroHost.exe from this program's folder
     * (once per process) and send it every record. */
    Tavro_SetProperty(log, TAVRO_PROP_OPTIONS, 4,
                      TAVRO_OPT_TIME_COLUMN | TAVRO_OPT_MODULE_COLUMN | TAVRO_OPT_LEVEL_COLUMN |
                          TAVRO_OPT_SERVER_LINK);

    memset(&params, 0, sizeof params);
    params.size = sizeof params;
    strcpy(params.module, "DEMO");
    params.level = TAVRO_LEVEL_DATA;
    params.backTrace = 1;
    params.fileOutput = 1;
    wcscpy(params.logPath, L"TavroDemo.log"); /* Log\TavroDemo.log beside the program */
    params.fileFlags = 0;                     /* a new file each run */
    params.sizeLimitMiB = TAVRO_NO_SIZE_LIMIT;
    /* The server writes Log\TavroHost\<program>_<module>.log beside itself. */
    GetModuleFileNameW(NULL, serverFile, MAX_PATH);
    wcscpy(wcsrchr(serverFile, L'\\') + 1, L"Log\\TavroHost\\TavroDemo_DEMO.log");
    serverFrom = FileSize(serverFile);
    if (!Tavro_Open(log, &params))
    {
        /* No log server could be reached: go on without the link. */
        printf("Open with the server link failed; opening without it\n");
        linked = 0;
        Tavro_SetProperty(log, TAVRO_PROP_OPTIONS, 4,
                          TAVRO_OPT_TIME_COLUMN | TAVRO_OPT_MODULE_COLUMN | TAVRO_OPT_LEVEL_COLUMN);
        if (!Tavro_Open(log, &params))
        {
            printf("Open failed\n");
            Tavro_FreeObject(log);
            return 1;
        }
    }
    PrintSettings(log);

    Tavro_LogRawStrA(log, TAVRO_LEVEL_INFORMATION, "narrow text: the demo has started");
    Tavro_LogRawStrW(log, TAVRO_LEVEL_WARNING, L"wide text: Gr\u00FC\u00DFe aus K\u00F6ln");
    Tavro_LogFmtStrA(log, TAVRO_LEVEL_ERROR, "formatted: %d of %d steps, %s", 3, 7, "retrying");
    Tavro_LogBufData(log, TAVRO_LEVEL_DATA, request, sizeof request - 1, TAVRO_DIR_OUT, &total);
    Tavro_LogRawStrA(log, TAVRO_LEVEL_VERBOSE, "filtered: verbose is above the level, not shown");

    Tavro_GetProperty(log, TAVRO_PROP_LOG_PATH, MAX_PATH, path);
    Tavro_Close(log, 0);
    Tavro_FreeObject(log);
    printf("the callback received %d records\n", count);
    PrintFile(path);
    if (linked)
    {
        PrintServerFile(serverFile, serverFrom);
        /* The server reads its idle time from the Tavro.ini beside itself,
         * which lies beside the demo. */
        wchar_t ini[MAX_PATH];
        UINT idle;
        GetModuleFileNameW(NULL, ini, MAX_PATH);
        wcscpy(wcsrchr(ini, L'\\') + 1, L"Tavro.ini");
        idle = GetPrivateProfileIntW(L"Host", L"Idle Exit", 60, ini);
        printf("(TavroHost.exe quits by itself %u seconds after its last client: "
               "[Host] Idle Exit)\n", idle);
    }
    return count == 4 ? 0 : 1;
}

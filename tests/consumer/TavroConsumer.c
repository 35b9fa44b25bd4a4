/* TavroConsumer: a plain C host built against the installed Tavro package. It
 * reads Tavro.dll's version resource (which must match the header's version
 * macros), opens a logger on Log\consumer.log beside the program, logs one
 * message of each kind through the exports and closes. The driver checks the
 * log file. Exit code 0 on success; 2 and above name the step that failed. */
#include <Tavro.h>
#include <stdio.h>
#include <string.h>

/* The fixed and the string version of the loaded Tavro.dll, or 0. */
static int ReadDllVersion(unsigned* major, unsigned* minor, unsigned* patch, char* text,
                          size_t textSize)
{
    static BYTE block[8192];
    wchar_t path[MAX_PATH];
    VS_FIXEDFILEINFO* fixed = NULL;
    wchar_t* value = NULL;
    UINT n = 0;
    DWORD handle = 0;
    HMODULE dll = GetModuleHandleW(L"Tavro.dll");
    DWORD size;

    if (!dll || !GetModuleFileNameW(dll, path, MAX_PATH))
        return 0;
    size = GetFileVersionInfoSizeW(path, &handle);
    if (size == 0 || size > sizeof block || !GetFileVersionInfoW(path, 0, size, block))
        return 0;
    if (!VerQueryValueW(block, L"\\", (void**)&fixed, &n) || n < sizeof *fixed)
        return 0;
    *major = HIWORD(fixed->dwFileVersionMS);
    *minor = LOWORD(fixed->dwFileVersionMS);
    *patch = HIWORD(fixed->dwFileVersionLS);
    if (!VerQueryValueW(block, L"\\StringFileInfo\\040904B0\\ProductVersion", (void**)&value, &n) ||
        !WideCharToMultiByte(CP_ACP, 0, value, -1, text, (int)textSize, NULL, NULL))
        return 0;
    return 1;
}

int main(void)
{
    unsigned major = 0, minor = 0, patch = 0;
    char versionText[32];
    unsigned options = 0, cache = 0, port = 0;
    int lines = 0, precise = 0;
    char ip[16];
    TavroOpenParams p;
    const unsigned char bytes[] = {'T', 'a', 'v', 'r', 'o', 0x00, 0x7F, 0xFF};
    int total = 64;
    ITavro* log;

    if (!ReadDllVersion(&major, &minor, &patch, versionText, sizeof versionText))
    {
        printf("no version resource in Tavro.dll\n");
        return 2;
    }
    /* The header's version macros and the DLL's resource come from one place. */
    if (major != TAVRO_VERSION_MAJOR || minor != TAVRO_VERSION_MINOR ||
        patch != TAVRO_VERSION_PATCH ||
        TAVRO_VERSION_NUMBER != major * 10000 + minor * 100 + patch)
    {
        printf("Tavro.dll %u.%u.%u, Tavro.h %s\n", major, minor, patch, TAVRO_VERSION_STRING);
        return 6;
    }

    log = Tavro_CreateObject();
    if (!log)
        return 3;
    /* Settings after the sample Tavro.ini beside the DLL has been read. */
    Tavro_GetProperty(log, TAVRO_PROP_OPTIONS, 4, &options);
    Tavro_GetProperty(log, TAVRO_PROP_CACHE_SIZE, 4, &cache);
    Tavro_GetProperty(log, TAVRO_PROP_SERVER_PORT, 4, &port);
    Tavro_GetProperty(log, TAVRO_PROP_MAX_BUF_LINES, 4, &lines);
    Tavro_GetProperty(log, TAVRO_PROP_PRECISE_TIME, 4, &precise);
    if (!Tavro_GetProperty(log, TAVRO_PROP_SERVER_IP, sizeof ip, ip))
        ip[0] = 0;

    memset(&p, 0, sizeof p);
    p.size = sizeof p;
    strcpy(p.module, "CONSUMER");
    p.level = TAVRO_LEVEL_INFORMATION;
    p.backTrace = 1;
    p.fileOutput = 1;
    wcscpy(p.logPath, L"consumer.log"); /* Log\consumer.log beside the program */
    p.fileFlags = 0;                    /* a fresh file, no date in its name */
    p.sizeLimitMiB = TAVRO_NO_SIZE_LIMIT;
    if (!Tavro_Open(log, &p))
    {
        printf("Tavro_Open failed\n");
        Tavro_FreeObject(log);
        return 4;
    }

    if (!Tavro_LogRawStrA(log, TAVRO_LEVEL_INFORMATION, "consumer started") ||
        !Tavro_LogFmtStrA(log, TAVRO_LEVEL_INFORMATION, "dll version %u.%u.%u (%s), header %s",
                          major, minor, patch, versionText, TAVRO_VERSION_STRING) ||
        !Tavro_LogFmtStrA(log, TAVRO_LEVEL_WARNING,
                          "settings options=0x%08x cache=%u port=%u lines=%d precise=%d ip=%s",
                          options, cache, port, lines, precise, ip) ||
        !Tavro_LogRawStrW(log, TAVRO_LEVEL_ERROR, L"wide text from C") ||
        !Tavro_LogBufData(log, TAVRO_LEVEL_INFORMATION, bytes, sizeof bytes, TAVRO_DIR_OUT, &total))
    {
        printf("a logging call failed\n");
        Tavro_Close(log, 1);
        Tavro_FreeObject(log);
        return 5;
    }
    /* Above the level: turned away, never in the file. */
    Tavro_LogRawStrA(log, TAVRO_LEVEL_VERBOSE, "verbose line that must not appear");

    Tavro_Close(log, 0);
    Tavro_FreeObject(log);
    printf("consumer: logged through Tavro.dll %u.%u.%u\n", major, minor, patch);
    return 0;
}

/* A caller compiled for the Microsoft C ABI (clang --target=i686-pc-windows-msvc)
 * and linked by a Microsoft-compatible linker against lib/Tavro.lib, without a
 * C runtime. Its calls reference _Tavro_Open style cdecl symbols through
 * __imp__Tavro_Open; the import library binds them to the DLL's undecorated
 * exports. It logs into Log\msvc.log, with and without a module name of the
 * message's own, and exits with 0, or with the number of the step that
 * failed. */
#include "Tavro.h"

__declspec(dllimport) void __stdcall ExitProcess(UINT code);

/* The compiler may call memset for the zeroed block; no C runtime is linked. */
void* memset(void* dst, int c, size_t n)
{
    unsigned char* p = (unsigned char*)dst;
    while (n--)
        *p++ = (unsigned char)c;
    return dst;
}

void TavroMsvcStart(void)
{
    static const wchar_t name[] = L"msvc.log";
    static const char module[] = "MSVC-C";
    TavroOpenParams p;
    ITavro* log = 0;
    unsigned level = 0;
    size_t i;

    if (!CreateITavroObject(&log) || !log)
        ExitProcess(2);
    memset(&p, 0, sizeof p);
    p.size = sizeof p;
    p.level = TAVRO_LEVEL_INFORMATION;
    p.fileOutput = 1;
    for (i = 0; i < sizeof name / sizeof name[0]; ++i)
        p.logPath[i] = name[i];
    for (i = 0; module[i]; ++i)
        p.module[i] = module[i];
    p.sizeLimitMiB = TAVRO_NO_SIZE_LIMIT;
    /* The time and module columns, so that the file shows each message's module. */
    if (!Tavro_SetProperty(log, TAVRO_PROP_OPTIONS, 4,
                           TAVRO_OPT_TIME_COLUMN | TAVRO_OPT_MODULE_COLUMN))
        ExitProcess(7);
    if (!Tavro_Open(log, &p))
        ExitProcess(3);
    if (!Tavro_GetProperty(log, TAVRO_PROP_LEVEL, 4, &level) || level != TAVRO_LEVEL_INFORMATION)
        ExitProcess(4);
    if (!Tavro_LogFmtStrA(log, TAVRO_LEVEL_ERROR, "msvc caller %d of %s", 1, "two") ||
        !Tavro_LogRawStrW(log, TAVRO_LEVEL_INFORMATION, L"msvc wide text"))
        ExitProcess(5);
    if (!Tavro_LogRawStrExA(log, "C-RAW", TAVRO_LEVEL_INFORMATION, "own module") ||
        !Tavro_LogRawStrExW(log, "C-RAWW", TAVRO_LEVEL_INFORMATION, L"own module, wide") ||
        !Tavro_LogFmtStrExA(log, "C-FMT", TAVRO_LEVEL_WARNING, "formatted %d", 3) ||
        !Tavro_LogFmtStrExW(log, "C-FMTW", TAVRO_LEVEL_WARNING, L"formatted %s", L"wide") ||
        !Tavro_LogBufDataEx(log, "C-BUF", TAVRO_LEVEL_INFORMATION, "AB", 2, TAVRO_DIR_OUT, 0))
        ExitProcess(8);
    if (!Tavro_Flush(log, 10000))
        ExitProcess(6);
    Tavro_Close(log, 0);
    Tavro_FreeObject(log);
    ExitProcess(0);
}

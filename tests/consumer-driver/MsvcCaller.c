/* A caller compiled for the Microsoft C ABI (clang --target=i686-pc-windows-msvc)
 * and linked by a Microsoft-compatible linker against lib/Tavro.lib, without a
 * C runtime. Its calls reference _Tavro_Open style cdecl symbols through
 * __imp__Tavro_Open; the import library binds them to the DLL's undecorated
 * exports. It logs two lines into Log\msvc.log and exits with 0, or with the
 * number of the step that failed. */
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
    p.sizeLimitMiB = TAVRO_NO_SIZE_LIMIT;
    if (!Tavro_Open(log, &p))
        ExitProcess(3);
    if (!Tavro_GetProperty(log, TAVRO_PROP_LEVEL, 4, &level) || level != TAVRO_LEVEL_INFORMATION)
        ExitProcess(4);
    if (!Tavro_LogFmtStrA(log, TAVRO_LEVEL_ERROR, "msvc caller %d of %s", 1, "two") ||
        !Tavro_LogRawStrW(log, TAVRO_LEVEL_INFORMATION, L"msvc wide text"))
        ExitProcess(5);
    if (!Tavro_Flush(log, 10000))
        ExitProcess(6);
    Tavro_Close(log, 0);
    Tavro_FreeObject(log);
    ExitProcess(0);
}

// A C++ caller compiled for the Microsoft C++ ABI (clang++ for
// i686-pc-windows-msvc, no exceptions, no C runtime) that uses only
// TavroLogger.hpp, as an MSVC user would: it logs into Log\msvc-cpp.log, with
// the module forms, waits with Flush and exits with 0, or with the number of
// the step that failed.
#include "TavroLogger.hpp"

extern "C" __declspec(dllimport) void __stdcall ExitProcess(UINT code);

// The compiler may call memset for OpenParams' zeroing loop; no C runtime is linked.
extern "C" void* memset(void* dst, int c, size_t n)
{
    unsigned char* p = static_cast<unsigned char*>(dst);
    while (n--)
        *p++ = static_cast<unsigned char>(c);
    return dst;
}

namespace
{
int Run()
{
    tavro::Logger log;
    if (!log)
        return 2;
    if (!log.SetProperty(TAVRO_PROP_OPTIONS, TAVRO_OPT_TIME_COLUMN | TAVRO_OPT_MODULE_COLUMN))
        return 3;
    if (!log.Open(tavro::OpenParams("MSVC-CPP", TAVRO_LEVEL_INFORMATION, L"msvc-cpp.log")))
        return 4;
    const unsigned char bytes[] = {'O', 'K'};
    if (!log.Log(TAVRO_LEVEL_INFORMATION, "default module") ||
        !log.Log("CPP-RAW", TAVRO_LEVEL_INFORMATION, "own module") ||
        !log.Log("CPP-RAWW", TAVRO_LEVEL_INFORMATION, L"own module, wide") ||
        TAVRO_LOGF_MODULE(log, "CPP-FMT", TAVRO_LEVEL_WARNING, "formatted %d", 4) != 1 ||
        TAVRO_LOGF_MODULE_W(log, "CPP-FMTW", TAVRO_LEVEL_WARNING, L"formatted %s", L"wide") != 1 ||
        !log.Dump("CPP-BUF", TAVRO_LEVEL_INFORMATION, bytes, sizeof bytes, TAVRO_DIR_IN, 8))
        return 5;
    if (!log.Flush(10000))
        return 6;
    return log.Close() ? 0 : 7;
}
} // namespace

extern "C" void TavroMsvcStart(void)
{
    ExitProcess(static_cast<UINT>(Run()));
}

// TavroLogger.hpp used as a host would, and the interface's formatted
// operations with matching formats. Must compile without a warning under
// -Wall -Wextra -Wformat=2 -Werror, with GCC and with clang for the mingw and
// the Microsoft ABI. Never linked or run.
#include "TavroLogger.hpp"

#ifdef __MINGW32__ // ITavro's table is the GCC/mingw ABI's
void GoodInterfaceFormats(ITavro* log)
{
    log->LogFmtStrA(3, "%d %s", 1, "ok");
    log->LogFmtStrExA("MOD", 3, "%I64d", static_cast<long long>(1));
    log->LogFmtStrW(3, L"%s", L"wide");
}
#endif

static void CALLBACK OnLine(const TavroCallbackData* data, UINT_PTR user1, UINT_PTR)
{
    *reinterpret_cast<unsigned*>(user1) += data->level;
}

int GoodWrapperUse(unsigned& seen)
{
    tavro::Logger log;
    log.SetCallback(&OnLine, reinterpret_cast<UINT_PTR>(&seen));
    tavro::OpenParams params("APP", TAVRO_LEVEL_DATA, L"app.log");
    params.fileFlags = TAVRO_FILE_DATE | TAVRO_FILE_APPEND;
    params.sizeLimitMiB = 64;
    if (!log.Open(params))
        return 1;
    const unsigned char bytes[] = {1, 2, 3};
    log.Log(TAVRO_LEVEL_INFORMATION, "plain text, 100% as it is");
    log.Log(TAVRO_LEVEL_WARNING, L"wide text");
    log.Dump(TAVRO_LEVEL_DATA, bytes, sizeof bytes, TAVRO_DIR_OUT);
    log.Dump(TAVRO_LEVEL_DATA, bytes, sizeof bytes, TAVRO_DIR_IN, 300);
    TAVRO_LOGF(log, TAVRO_LEVEL_WARNING, "retry %d of %d", 2, 5);
    TAVRO_LOGF_W(log, TAVRO_LEVEL_WARNING, L"%s", L"wide format");
    TAVRO_LOG_ERROR(log, "open failed: %lu", 5ul);
    TAVRO_LOG_WARNING(log, "no arguments");
    TAVRO_LOG_INFO(log, "%s", "info");
    TAVRO_LOG_DATA(log, "%Iu bytes", sizeof bytes);
    TAVRO_LOG_VERBOSE(log, "%5.1f", 2.5);
    TAVRO_LOG_AT_W(log, TAVRO_LEVEL_ERROR, L"wide %s", L"here");
    unsigned cache = 0;
    if (!log.GetProperty(TAVRO_PROP_CACHE_SIZE, cache) || !log.SetLevel(TAVRO_LEVEL_ERROR) ||
        log.Level() != TAVRO_LEVEL_ERROR || !log.IsOpen())
        return 2;
    tavro::Logger other = static_cast<tavro::Logger&&>(log); // move: log is empty now
    log = tavro::Logger();
    ITavro* raw = other.Detach();
    Tavro_FreeObject(raw);
    return log && !other ? 0 : 3;
}

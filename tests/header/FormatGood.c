/* The same calls with formats that match, by msvcrt.dll's rules (the
 * Microsoft length modifiers included). Must compile without a warning under
 * -Wall -Wextra -Wformat=2 -Werror. Never linked or run. */
#include "Tavro.h"

void GoodNarrowFormats(ITavro* log, const char* text, long long big, size_t count)
{
    const int total = 4096;
    Tavro_LogFmtStrA(log, 3, "%d %s", 1, "ok");
    Tavro_LogFmtStrA(log, 3, "%s", text);
    Tavro_LogFmtStrA(log, 3, "%I64d %lld", big, big);
    Tavro_LogFmtStrA(log, 3, "%Iu items, %ls", count, L"wide");
    Tavro_LogFmtStrA(log, 3, "%5.1f%%", 2.5);
    Tavro_LogFmtStrW(log, 3, L"%s = %d", L"wide", 7);
    Tavro_LogBufData(log, 4, "GET /", 5, TAVRO_DIR_OUT, &total);
    Tavro_LogFmtStrExA(log, "MOD", 3, "%I64d %s", big, text);
    Tavro_LogFmtStrExW(log, "MOD", 3, L"%s", L"wide");
    Tavro_LogBufDataEx(log, "MOD", 4, "GET /", 5, TAVRO_DIR_OUT, &total);
}

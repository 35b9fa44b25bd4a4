/* Calls whose format and arguments disagree, by msvcrt.dll's rules. Compiled
 * with -Werror=format, every line marked "diagnosed" must be reported and the
 * compile must fail. Never linked or run. */
#include "Tavro.h"

void BadNarrowFormats(ITavro* log, const char* text, long long big, size_t count)
{
    Tavro_LogFmtStrA(log, 3, "%d %d", "oops");         /* diagnosed: a string for %d, one too few */
    Tavro_LogFmtStrA(log, 3, "%s", 42);                /* diagnosed: an int for %s */
    Tavro_LogFmtStrA(log, 3, "%d", big);               /* diagnosed: 64 bits for %d */
    Tavro_LogFmtStrA(log, 3, "%s", text, text);        /* diagnosed: one argument too many */
    Tavro_LogFmtStrA(log, 3, "%lu items", count, 1.5); /* diagnosed: a double beyond the format */
    Tavro_LogFmtStrExA(log, "MOD", 3, "%s", 42);       /* diagnosed: an int for %s */
}

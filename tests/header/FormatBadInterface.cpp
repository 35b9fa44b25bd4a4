// ITavro's formatted operations with formats that disagree with their
// arguments (the interface's table is the GCC/mingw ABI's, so only the
// compilers for that ABI see it). Compiled with -Werror=format, every line
// marked "diagnosed" must be reported and the compile must fail. Never linked
// or run.
#include "Tavro.h"

void BadInterfaceFormats(ITavro* log)
{
    log->LogFmtStrA(3, "%d %d", "oops");   // diagnosed: a string for %d, one too few
    log->LogFmtStrExA("MOD", 3, "%s", 42); // diagnosed: an int for %s
}

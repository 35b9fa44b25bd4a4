// A host program for the start tests, run from a folder of its own beside
// copies of Tavro.dll, TavroHost.exe and a Tavro.ini that switches the link on.
//   net_link_child two      two loggers open with the link, log and close
//   net_link_child nostart  one logger opens with the no-start bit set
// The exit code is 0 when every call gave the result the mode expects.
#include "Tavro.h"
#include <cstring>

namespace
{
TavroOpenParams Params(const char* module)
{
    TavroOpenParams p;
    memset(&p, 0, sizeof p);
    p.size = sizeof p;
    strncpy(p.module, module, sizeof p.module - 1);
    p.level = TAVRO_LEVEL_VERBOSE;
    p.sizeLimitMiB = TAVRO_NO_SIZE_LIMIT;
    return p; // no log file: the link is the only sink
}

int TwoLoggers()
{
    ITavro* a = Tavro_CreateObject();
    ITavro* b = Tavro_CreateObject();
    if (!a || !b)
        return 10;
    TavroOpenParams pa = Params("ALPHA"), pb = Params("BETA");
    if (!Tavro_Open(a, &pa))
        return 11;
    if (!Tavro_Open(b, &pb))
        return 12;
    int taken = 0;
    for (int i = 0; i < 10; ++i)
    {
        taken += Tavro_LogFmtStrA(a, 3, "alpha %d", i);
        taken += Tavro_LogFmtStrA(b, 3, "beta %d", i);
    }
    Tavro_FreeObject(a);
    Tavro_FreeObject(b);
    return taken == 20 ? 0 : 13;
}

int NoStart()
{
    ITavro* a = Tavro_CreateObject();
    if (!a)
        return 20;
    unsigned options = 0;
    Tavro_GetProperty(a, TAVRO_PROP_OPTIONS, 4, &options);
    if (!(options & TAVRO_OPT_SERVER_LINK))
        return 21; // the ini beside the library switches the link on
    Tavro_SetProperty(a, TAVRO_PROP_OPTIONS, 4, options | TAVRO_OPT_NO_SERVER_START);
    TavroOpenParams p = Params("NOSTART");
    const int opened = Tavro_Open(a, &p); // no server runs: the link fails
    Tavro_FreeObject(a);
    return opened == 0 ? 0 : 22;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && !strcmp(argv[1], "two"))
        return TwoLoggers();
    if (argc > 1 && !strcmp(argv[1], "nostart"))
        return NoStart();
    return 2;
}

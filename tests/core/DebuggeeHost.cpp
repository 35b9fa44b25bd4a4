// TavroDebuggee: a host that logs one message of each kind (and a line of
// 2500 characters) into
// Log\debuggee.log beside it (module column, level 4) and closes its logger;
// the debugger-output test runs it under a debugger of its own. Exit code 0,
// or the number of the step that failed.
#include "Tavro.h"
#include <cstring>

int wmain()
{
    ITavro* log = Tavro_CreateObject();
    if (!log)
        return 2;
    TavroOpenParams p;
    std::memset(&p, 0, sizeof p);
    p.size = TAVRO_OPEN_PARAMS_SIZE;
    std::memcpy(p.module, "DBG", 4);
    p.level = TAVRO_LEVEL_DATA;
    p.fileOutput = 1;
    std::memcpy(p.logPath, L"debuggee.log", sizeof L"debuggee.log");
    p.sizeLimitMiB = TAVRO_NO_SIZE_LIMIT;
    if (!Tavro_SetProperty(log, TAVRO_PROP_OPTIONS, 4, TAVRO_OPT_MODULE_COLUMN) ||
        !Tavro_Open(log, &p))
        return 3;
    const unsigned char bytes[20] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9',
                                     'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
    static char longLine[2501]; // sent to a debugger in pieces
    std::memset(longLine, 'L', sizeof longLine - 1);
    const int ok = Tavro_LogRawStrA(log, TAVRO_LEVEL_ERROR, "C:\\src\\app.cpp(42): narrow line") &
                   Tavro_LogRawStrA(log, TAVRO_LEVEL_INFORMATION, longLine) &
                   Tavro_LogRawStrW(log, TAVRO_LEVEL_WARNING, L"wide G\u00FCnter \u00E9t\u00E9") &
                   Tavro_LogFmtStrA(log, TAVRO_LEVEL_INFORMATION, "formatted %d", 7) &
                   Tavro_LogRawStrExA(log, "NET", TAVRO_LEVEL_INFORMATION, "own module") &
                   Tavro_LogBufData(log, TAVRO_LEVEL_DATA, bytes, sizeof bytes, TAVRO_DIR_OUT,
                                    nullptr) &
                   Tavro_LogRawStrA(log, TAVRO_LEVEL_VERBOSE, "above the level");
    if (!ok)
        return 4;
    if (!Tavro_Close(log, 0))
        return 5;
    Tavro_FreeObject(log);
    return 0;
}

// The two steps every test against a real TavroHost.exe takes: start the
// server (inside its job) on a free port and wait until it listens
// (ServerLaunch.h), and open a logger whose records go over the link to it.
// One test thread uses them.
#pragma once
#include "ServerLaunch.h"
#include "TavroTestSupport.h"
#include "TestSockets.h"
#include <memory>

namespace net_test
{
// The option word of a logger with the link on that never starts a server of
// its own, with the time column.
const unsigned kLinkOnly =
    TAVRO_OPT_SERVER_LINK | TAVRO_OPT_NO_SERVER_START | TAVRO_OPT_TIME_COLUMN;

// An open logger of module linked to the server on port; with logPath its
// records go to that file too. Null (and a failure) when it can't be opened.
inline ITavro* LinkedLogger(uint16_t port, const char* module,
                            const std::wstring& logPath = std::wstring())
{
    ITavro* log = Tavro_CreateObject();
    EXPECT_NE(nullptr, log);
    if (!log)
        return nullptr;
    Tavro_SetProperty(log, TAVRO_PROP_OPTIONS, 4, kLinkOnly);
    Tavro_SetProperty(log, TAVRO_PROP_SERVER_PORT, 4, port);
    TavroOpenParams p = tavro_test::CallbackParams(TAVRO_LEVEL_VERBOSE, module);
    if (!logPath.empty())
    {
        p.fileOutput = 1;
        wcsncpy(p.logPath, logPath.c_str(), MAX_PATH - 1);
    }
    EXPECT_EQ(1, Tavro_Open(log, &p));
    return log;
}
} // namespace net_test

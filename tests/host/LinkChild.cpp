// A host program for the start tests, run from a folder of its own beside
// copies of Tavro.dll, TavroHost.exe and a Tavro.ini that switches the link on.
//   net_link_child two      two loggers open with the link, log and close
//   net_link_child nostart  one logger opens with the no-start bit set
//   net_link_child again    a logger opens, logs and closes; once the server
//                           has quit for want of clients, another one does
// The exit code is 0 when every call gave the result the mode expects.
#include "Tavro.h"
#include <winsock2.h>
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
// True once nothing listens on the logger's port any more (within 60 s).
// Each look is a client to the server, so looks are further apart than its
// idle time.
bool ServerGone(ITavro* log)
{
    unsigned port = 0;
    Tavro_GetProperty(log, TAVRO_PROP_SERVER_PORT, 4, &port);
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return false;
    bool gone = false;
    for (int i = 0; i < 24 && !gone; ++i)
    {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(u_short(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        gone = connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0;
        closesocket(s);
        if (!gone)
            Sleep(2500);
    }
    WSACleanup();
    return gone;
}

int OpenAgainAfterTheServerQuit()
{
    ITavro* a = Tavro_CreateObject();
    if (!a)
        return 30;
    TavroOpenParams p = Params("AGAIN");
    if (!Tavro_Open(a, &p))
        return 31;
    int taken = 0;
    for (int i = 0; i < 5; ++i)
        taken += Tavro_LogFmtStrA(a, 3, "first %d", i);
    Tavro_Close(a, 0);
    if (!ServerGone(a))
        return 32;
    if (!Tavro_Open(a, &p)) // starts the server once more
        return 33;
    for (int i = 0; i < 5; ++i)
        taken += Tavro_LogFmtStrA(a, 3, "second %d", i);
    Tavro_FreeObject(a);
    return taken == 10 ? 0 : 34;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && !strcmp(argv[1], "two"))
        return TwoLoggers();
    if (argc > 1 && !strcmp(argv[1], "nostart"))
        return NoStart();
    if (argc > 1 && !strcmp(argv[1], "again"))
        return OpenAgainAfterTheServerQuit();
    return 2;
}

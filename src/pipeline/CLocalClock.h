// CLocalClock: the local time of a logging call, the value GetLocalTime gives,
// without its process-wide lock. Each thread keeps the local second it last
// saw and the time-zone bias of that second; nothing is shared between threads.
#pragma once
#include <windows.h>

class CLocalClock
{
public:
    static void Now(SYSTEMTIME* out);
};

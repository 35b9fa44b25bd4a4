// CLocalClock: the local time of a logging call, the value GetLocalTime gives,
// without its process-wide lock. Any thread calls it; the local second last
// seen (with its time-zone bias) is shared by all threads without a lock,
// under a sequence number that the one thread publishing a new second holds odd.
#pragma once
#include <windows.h>

class CLocalClock
{
public:
    static void Now(SYSTEMTIME* out);
};

// CSocketWait: waits of at most a given time for one socket to become
// readable or writable (select on a set of one). Stateless; any thread.
#pragma once
#include <winsock2.h>

class CSocketWait
{
public:
    // The wait of ms milliseconds as select takes it.
    static timeval Timeval(DWORD ms);
    // True when bytes (or the peer's close) can be read from s within ms.
    [[nodiscard]] static bool Readable(SOCKET s, DWORD ms);
    // True when s can take bytes within ms. With failed (a socket that is
    // connecting), *failed tells whether the wait ended because the connect
    // failed instead.
    [[nodiscard]] static bool Writable(SOCKET s, DWORD ms, bool* failed = nullptr);
};

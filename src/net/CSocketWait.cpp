/*
 * Bounds a wait on one socket with select; a timeout and a select error both come back as false.
 */
#include "CSocketWait.h"

timeval CSocketWait::Timeval(DWORD ms)
{
    timeval tv;
    // 1500 ms gives 1 s and 500000 us.
    tv.tv_sec = long(ms / 1000);
    tv.tv_usec = long(ms % 1000) * 1000;
    return tv;
}

bool CSocketWait::Readable(SOCKET s, DWORD ms)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval tv = Timeval(ms);
    return select(0, &readable, nullptr, nullptr, &tv) > 0;
}

bool CSocketWait::Writable(SOCKET s, DWORD ms, bool* failed)
{
    fd_set writable, failures;
    FD_ZERO(&writable);
    FD_ZERO(&failures);
    FD_SET(s, &writable);
    FD_SET(s, &failures);
    timeval tv = Timeval(ms);
    // Winsock reports a failed non-blocking connect in the except set only.
    const int n = select(0, nullptr, &writable, failed ? &failures : nullptr, &tv);
    if (failed)
        *failed = n > 0 && FD_ISSET(s, &failures);
    return n > 0 && FD_ISSET(s, &writable);
}

// CSocket owns one Winsock socket and closes it exactly once; move-only.
// Not shared between threads: its owner guards it.
#pragma once
#include <winsock2.h>
#include "CHandle.h"

struct SocketTraits
{
    typedef SOCKET Type;
    static SOCKET Invalid() { return INVALID_SOCKET; }
    static bool IsValid(SOCKET s) { return s != INVALID_SOCKET; }
    static void Close(SOCKET s) { closesocket(s); }
};

using CSocket = CHandle<SocketTraits>;

// HostClientInfo: what the log server knows of one connected client, handed
// to every record sink. Written by the server thread only; a sink reads it
// during its calls and keeps no pointer into it after ClientEnded.
#pragma once
#include "LinkWire.h"
#include <windows.h>
#include <cstdint>

struct HostClientInfo
{
    uint32_t id;              // 1, 2, ... in the order the server took the connections
    char process[32];         // the hello's process name, NUL-terminated (at most 31)
    char module[12];          // the hello's module name, NUL-terminated (at most 11)
    char peer[24];            // the client's address and port, "127.0.0.1:50123"
    ULONGLONG connectedMs;    // GetTickCount64 when the connection was taken
    uint64_t records;         // records taken so far
    uint64_t bytes;           // their wire bytes (header and payload)
    const ClientHello* hello; // the hello as it came, valid while the client is served
    const char* endReason;    // set before ClientEnded: "closed by the client", ...
};

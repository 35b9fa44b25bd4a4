// HostServerSettings: what CHostServer needs of TavroHost.exe's settings (the
// address it listens on, when it quits, what it accepts), filled once by the
// program's main thread before Listen and read-only afterwards; no lock.
#pragma once
#include <cstdint>

struct HostServerSettings
{
    char address[16];         // IPv4 address to listen on, at most 15 characters
    uint32_t port;            // TCP port; 1 to 65535
    uint32_t idleExitSeconds; // quit after this long without a client
    uint32_t maxPayload;      // larger records end their client's link
    uint32_t maxClients;      // links served at once; more are refused
    uint64_t maxPendingBytes; // memory for records not yet whole; a client that needs more waits
};

// CRelayAddress: the addresses of the collector, looked up at each connect so
// that a collector whose address changes is followed. Stateless; called by the
// relay's worker thread (a lookup may wait for the name service there, never
// on the server's thread).
#pragma once
#include <winsock2.h>
#include <ws2tcpip.h>
#include <cstdint>
#include <string>
#include <vector>

class CRelayAddress
{
public:
    // At most this many addresses of one name are tried per connect.
    static const size_t kMaxAddresses = 8;

    // The IPv4 and IPv6 addresses of host (a name or an address) with port,
    // in the order the name service gives them. False with *why when there
    // are none.
    [[nodiscard]] static bool Resolve(const std::string& host, uint16_t port,
                                      std::vector<sockaddr_storage>* out, std::string* why);
    // An address as text, "a.b.c.d" or "[v6]", for the server's log.
    static std::string Text(const sockaddr_storage& address);
};

/*
 * Turns the collector's name into a list of socket addresses through getaddrinfo, and an address
 * back into text for messages. The list keeps the resolver's order and comes back by value, so
 * nothing of the resolver's own memory outlives a call.
 */
#include "CRelayAddress.h"
#include <cstring>

bool CRelayAddress::Resolve(const std::string& host, uint16_t port,
                            std::vector<sockaddr_storage>* out, std::string* why)
{
    out->clear();
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (error != 0)
    {
        *why = "the name " + host + " does not resolve (error " + std::to_string(error) + ")";
        return false;
    }
    for (const addrinfo* a = found; a && out->size() < kMaxAddresses; a = a->ai_next)
    {
        // The length check also bounds the memcpy below. Entries skipped here don't count towards
        // kMaxAddresses, as only the size of out is compared with it.
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
            a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        sockaddr_storage s = {};
        memcpy(&s, a->ai_addr, a->ai_addrlen);
        out->push_back(s);
    }
    // Reached with the cap hit or not; out holds copies, so the whole chain can go.
    freeaddrinfo(found);
    if (out->empty())
        *why = "the name " + host + " has no IPv4 or IPv6 address";
    return !out->empty();
}

std::string CRelayAddress::Text(const sockaddr_storage& address)
{
    char text[64] = "?";
    if (address.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text,
                  sizeof text);
    else if (address.ss_family == AF_INET6)
    {
        char inner[56] = "?";
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, inner,
                  sizeof inner);
        return std::string("[") + inner + "]";
    }
    return text;
}

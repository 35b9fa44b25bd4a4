// ILinkTransport: what carries a logger's records to the log-server program.
// RegisterNotify, Connect and the hello's Send come from the thread that opens
// the logger, record Sends and Flush from its worker; an implementation guards
// its own state. Notices it posts belong to it.
#pragma once
#include "LinkWire.h"
#include <cstdint>

class ILinkTransport
{
public:
    // From now on link events are posted as message to thread, wParam
    // pointing to a LinkNotice, lParam 0. The result is not used.
    virtual int RegisterNotify(uint32_t message, int32_t mode, uint32_t threadId) = 0;
    // Nonzero when the link to the log-server program is up.
    virtual int32_t Connect(const ServerAddress* address) = 0;
    // The number of bytes taken; fewer than length when the link is down.
    virtual int32_t Send(const void* buffer, uint32_t length, int32_t flags) = 0;

    // Declared after the three operations above, which keep the first slots.
    virtual ~ILinkTransport() {}

    // A transport may hold back what Send took; Flush pushes it out. 1 when
    // nothing is left held back, 0 when the link broke.
    virtual int Flush() { return 1; }
    // Ends the link and forgets the registration; called once the client
    // thread has stopped. A later Connect starts afresh.
    virtual void Disconnect() {}
};

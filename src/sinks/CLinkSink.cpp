#include "CLinkSink.h"

void CLinkSink::Stop()
{
    if (!IsOn())
        return;
    // Also when the link ended by itself: its client thread may be at its end.
    m_client.Stop();
    if (ILinkTransport* transport = m_client.Transport())
        transport->Disconnect();
}

/*
 * Queues a level-2 text record stamped with the local time; when none can be built, nothing is
 * queued.
 */
#include "CLinkLossNote.h"
#include "CLocalClock.h"

const char CLinkLossNote::kText[] =
    "the link to the log server was lost; later records go to the other sinks only";

void CLinkLossNote::LinkLost()
{
    SYSTEMTIME now;
    CLocalClock::Now(&now);
    if (LogRecord* r = m_format.BuildTextRecord(kText, 2, &now, 0, nullptr))
        m_worker.Push(r);
}

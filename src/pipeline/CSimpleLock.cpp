#include "CSimpleLock.h"

// A short spin before sleeping: every hold in this library is a few dozen
// instructions, and a sleeping waiter costs a wineserver round trip.
CSimpleLock::CSimpleLock()
{
    InitializeCriticalSectionAndSpinCount(&m_section, 4000);
}

CSimpleLock::~CSimpleLock()
{
    DeleteCriticalSection(&m_section);
}

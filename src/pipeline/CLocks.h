// CLocks holds a CSimpleLock for one scope on the thread that creates it:
// the constructor enters the critical section, the destructor leaves it.
#pragma once
#include "CSimpleLock.h"

class CLocks
{
public:
    explicit CLocks(CSimpleLock& lock) : m_section(lock.Section())
    {
        EnterCriticalSection(m_section);
    }
    virtual ~CLocks() { LeaveCriticalSection(m_section); }
    CLocks(const CLocks&) = delete;
    CLocks& operator=(const CLocks&) = delete;

private:
    CRITICAL_SECTION* m_section;
};

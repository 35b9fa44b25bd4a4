// CSimpleLock owns one critical section for the lifetime of its owner; any
// thread may hold it, always through a CLocks for the length of a scope.
#pragma once
#include <windows.h>

class CSimpleLock
{
public:
    CSimpleLock();
    virtual ~CSimpleLock();
    CSimpleLock(const CSimpleLock&) = delete;
    CSimpleLock& operator=(const CSimpleLock&) = delete;

    CRITICAL_SECTION* Section() { return &m_section; }

private:
    CRITICAL_SECTION m_section;
};

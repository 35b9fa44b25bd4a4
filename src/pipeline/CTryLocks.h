// CTryLocks tries a CSimpleLock once for one scope on the thread that creates
// it, without waiting: Held() tells whether it got it, and the destructor
// leaves it only then.
#pragma once
#include "CSimpleLock.h"

class CTryLocks
{
public:
    explicit CTryLocks(CSimpleLock& lock)
        : m_section(lock.Section()), m_held(TryEnterCriticalSection(m_section) != FALSE)
    {
    }
    ~CTryLocks()
    {
        if (m_held)
            LeaveCriticalSection(m_section);
    }
    CTryLocks(const CTryLocks&) = delete;
    CTryLocks& operator=(const CTryLocks&) = delete;

    // True when the lock was free (or already the calling thread's) and is held now.
    bool Held() const { return m_held; }

private:
    CRITICAL_SECTION* m_section;
    bool m_held;
};

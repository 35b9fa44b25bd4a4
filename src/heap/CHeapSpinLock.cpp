/*
 * Holds the lock's slower paths, where a thread waits for the holder or counts a nested hold that
 * the inline Acquire passes on because the word is already 1; a new holder writes owner and count
 * only after it wins the exchange.
 */
#include "CHeapSpinLock.h"

namespace
{
// Failed attempts between two yields of the time slice.
constexpr unsigned kSpinsPerYield = 64;
} // namespace

void CHeapSpinLock::AcquireContended(DWORD self) noexcept
{
    unsigned spins = 0;
    for (;;)
    {
        if (m_word == 0)
        {
            if (InterlockedExchange(&m_word, 1) == 0)
            {
                m_owner = self;
                m_count = 1;
                return;
            }
        }
        else if (m_owner == self)
        {
            // Only this thread can have written its own id, so the hold is ours.
            ++m_count;
            return;
        }
        // Failures 64, 128 and so on yield; those between retry at once.
        if ((++spins % kSpinsPerYield) == 0)
            SleepEx(0, FALSE);
    }
}

bool CHeapSpinLock::TryAcquire(unsigned attempts) noexcept
{
    const DWORD self = GetCurrentThreadId();
    for (unsigned i = 0; i < attempts; ++i)
    {
        if (m_word == 0 && InterlockedExchange(&m_word, 1) == 0)
        {
            m_owner = self;
            m_count = 1;
            return true;
        }
        if (m_owner == self)
        {
            ++m_count;
            return true;
        }
        SleepEx(0, FALSE);
    }
    return false;
}

void CHeapSpinLock::Clear() noexcept
{
    // The word goes last, since a taker may write owner and count as soon as it reads 0.
    m_owner = 0;
    m_count = 0;
    InterlockedExchange(&m_word, 0);
}

bool CHeapSpinLock::HeldByCaller() const noexcept
{
    return m_word != 0 && m_owner == GetCurrentThreadId();
}

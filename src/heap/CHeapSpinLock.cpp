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
        if (m_word.load(std::memory_order_relaxed) == 0)
        {
            if (m_word.exchange(1) == 0)
            {
                m_owner.store(self, std::memory_order_relaxed);
                m_count = 1;
                return;
            }
        }
        else if (m_owner.load(std::memory_order_relaxed) == self)
        {
            // Only this thread can have written its own id, so the hold is ours.
            ++m_count;
            return;
        }
        if ((++spins % kSpinsPerYield) == 0)
            SleepEx(0, FALSE);
    }
}

bool CHeapSpinLock::TryAcquire(unsigned attempts) noexcept
{
    const DWORD self = GetCurrentThreadId();
    for (unsigned i = 0; i < attempts; ++i)
    {
        if (m_word.load(std::memory_order_relaxed) == 0 && m_word.exchange(1) == 0)
        {
            m_owner.store(self, std::memory_order_relaxed);
            m_count = 1;
            return true;
        }
        if (m_owner.load(std::memory_order_relaxed) == self)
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
    m_owner.store(0, std::memory_order_relaxed);
    m_count = 0;
    m_word.exchange(0);
}

bool CHeapSpinLock::HeldByCaller() const noexcept
{
    return m_word.load(std::memory_order_relaxed) != 0 &&
           m_owner.load(std::memory_order_relaxed) == GetCurrentThreadId();
}

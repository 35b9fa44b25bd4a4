#include "CPendingBudget.h"

CPendingBudget::CPendingBudget(uint64_t limitBytes)
    : m_limit(limitBytes), m_held(0), m_bigHeld(0), m_bigCount(0), m_releases(0)
{
}

bool CPendingBudget::Grow(PendingCharge* charge, uint64_t bytes, bool big, bool force)
{
    if (bytes <= charge->bytes && big == charge->big)
        return true;
    if (!force)
    {
        const uint64_t held = m_held - charge->bytes + bytes;
        const uint64_t othersBig = m_bigHeld - (charge->big ? charge->bytes : 0);
        const uint64_t othersBigCount = m_bigCount - (charge->big ? 1 : 0);
        if (big)
        {
            // The first big record goes in on its own; more share three quarters.
            if (othersBigCount > 0 && (held > m_limit || othersBig + bytes > m_limit / 4 * 3))
                return false;
        }
        else if (held > m_limit)
            return false;
    }
    Set(charge, bytes, big);
    return true;
}

void CPendingBudget::Set(PendingCharge* charge, uint64_t bytes, bool big)
{
    if (bytes < charge->bytes)
        ++m_releases;
    m_held = m_held - charge->bytes + bytes;
    if (charge->big)
    {
        m_bigHeld -= charge->bytes;
        --m_bigCount;
    }
    if (big)
    {
        m_bigHeld += bytes;
        ++m_bigCount;
    }
    charge->bytes = bytes;
    charge->big = big;
}

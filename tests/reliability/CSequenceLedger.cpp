/*
 * Judges order and completeness from one number per thread, the highest accepted so far, without
 * storing the messages.
 */
#include "CSequenceLedger.h"
#include <cstdio>

CSequenceLedger::CSequenceLedger(unsigned threads) : m_last(threads, -1) {}

void CSequenceLedger::Note(unsigned thread, int64_t number)
{
    ++m_delivered;
    if (thread >= m_last.size() || number <= m_last[thread])
    {
        // m_last stays put, so a late number counts twice: 0, 2, 1 gives one skipped and one
        // misordered.
        ++m_misordered;
        return;
    }
    // After 4, a 7 adds 2 for 5 and 6; a first 0 after -1 adds nothing.
    m_skipped += uint64_t(number - m_last[thread] - 1);
    m_last[thread] = number;
}

bool CSequenceLedger::Complete(int64_t each) const
{
    if (m_misordered || m_skipped)
        return false;
    for (int64_t last : m_last)
        if (last != each - 1)
            return false;
    return true;
}

std::string CSequenceLedger::Describe() const
{
    char line[160];
    snprintf(line, sizeof line, "delivered %llu, misordered or repeated %llu, skipped %llu",
             static_cast<unsigned long long>(m_delivered),
             static_cast<unsigned long long>(m_misordered),
             static_cast<unsigned long long>(m_skipped));
    std::string out = line;
    for (size_t t = 0; t < m_last.size(); ++t)
    {
        snprintf(line, sizeof line, "; thread %u last %lld", unsigned(t),
                 static_cast<long long>(m_last[t]));
        out += line;
    }
    return out;
}

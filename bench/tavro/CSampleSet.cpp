/*
 * Pools tick counts, takes off the timer's cost and reads percentiles by index, which needs the
 * order that Finish sorts them into.
 */
#include "CSampleSet.h"
#include <algorithm>

void CSampleSet::Append(const CSampleSet& other)
{
    m_samples.insert(m_samples.end(), other.m_samples.begin(), other.m_samples.end());
}

void CSampleSet::Finish(uint32_t overheadTicks)
{
    for (uint32_t& s : m_samples)
        s = s > overheadTicks ? s - overheadTicks : 0;
    std::sort(m_samples.begin(), m_samples.end());
}

double CSampleSet::Percentile(double p) const
{
    if (m_samples.empty())
        return 0.0;
    // With 4 samples, 0.5 gives index 2, and 1.0 gives 4, pulled back to 3.
    size_t i = static_cast<size_t>(p * double(m_samples.size()));
    if (i >= m_samples.size())
        i = m_samples.size() - 1;
    return double(m_samples[i]);
}

double CSampleSet::Mean() const
{
    if (m_samples.empty())
        return 0.0;
    double sum = 0.0;
    for (uint32_t s : m_samples)
        sum += s;
    return sum / double(m_samples.size());
}

// CSampleSet: cycle counts of timed calls (or of batches of them), gathered
// from every thread of a run, and their percentiles. Each thread fills its
// own set; the controlling thread merges them after the threads have ended.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class CSampleSet
{
public:
    void Reserve(size_t n) { m_samples.reserve(n); }
    void Add(uint32_t ticks) { m_samples.push_back(ticks); }
    void Append(const CSampleSet& other);
    size_t Size() const { return m_samples.size(); }

    // Removes the timer's own cost (for a batch: that of all its calls) from
    // every sample (never below 0) and sorts.
    void Finish(uint32_t overheadTicks);
    // After Finish: the value below which the fraction p (0..1) of samples lie.
    double Percentile(double p) const;
    double Mean() const;

private:
    std::vector<uint32_t> m_samples;
};

// CBenchChart: the picture of one run: the cost per call of every system
// (percentiles p50 to p99.9 on a log scale) at 1, 4 and 8 threads back to
// back, and the end-to-end throughput, drawn from the figures of a result
// table. Controlling thread only.
#pragma once
#include "CResultTable.h"
#include <string>
#include <vector>

class CBenchChart
{
public:
    explicit CBenchChart(const CResultTable& table);

    // Draws the figures there are and writes the SVG to file; subtitle says
    // which run it is, notes (up to three lines) how it was measured. False
    // when the file can't be written.
    bool Write(const std::wstring& file, const std::string& subtitle,
               const std::vector<std::string>& notes) const;

private:
    const CResultTable& m_table;
};

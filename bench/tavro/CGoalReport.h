// CGoalReport: the closing goals checked against the figures of one run and
// printed as "goal met|missed|n/a: <goal>: <figures>". Controlling thread only.
#pragma once
#include "CResultTable.h"
#include <cstdio>

class CGoalReport
{
public:
    explicit CGoalReport(const CResultTable& table);
    // Prints every goal; returns the number missed.
    int Print(FILE* out) const;

private:
    const CResultTable& m_table;
};

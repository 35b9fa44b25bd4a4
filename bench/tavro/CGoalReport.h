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
    struct SCounter; // counts the goals missed while printing them
    // The goals of a cost per call that stays flat from 1 to 8 threads, and
    // of the end-to-end rate with many threads.
    void PrintFlatCost(SCounter& c) const;

    const CResultTable& m_table;
};

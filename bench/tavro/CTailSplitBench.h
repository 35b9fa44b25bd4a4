// CTailSplitBench: where the slowest logging calls go, on static copies of the
// library's classes: threads build and push records as a call does (clock,
// record, push) while one thread takes the queue and hands the blocks back to
// their caches as the worker does, with the reserves topped up; each call is
// timed and marked when its cache fetched a batch from the heap itself, when
// its free list ran dry and took the blocks given back, or when its push
// stepped back. The controlling thread runs it; the timed threads meet
// at one start flag, the taking thread runs until they are done.
#pragma once
#include "CCycleClock.h"
#include "CResultTable.h"

class CTailSplitBench
{
public:
    CTailSplitBench(const CCycleClock& clock, CResultTable& table, unsigned callsPerThread);

    // Times callsPerThread calls on each of threads threads and adds, as the
    // workload "piece-call-tail": the 99th and 99.9th percentiles and, of
    // the calls at or above the 99th, the shares that fetched from the heap,
    // that took the blocks given back, that stepped back in the push (and
    // did neither), and the others.
    void Run(int threads);

private:
    const CCycleClock& m_clock;
    CResultTable& m_table;
    unsigned m_calls;
};

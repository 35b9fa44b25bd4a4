// CPiecesBench: the pieces of the host path and of the worker's path, timed
// one by one on static copies of the library's classes (not the DLL's own
// instances): the clock, the record heap, the record builder, the queue's
// push, the queue's lock, and the worker's rendering, file write and release.
// The controlling thread runs it; the timed threads meet at one start flag.
#pragma once
#include "CCycleClock.h"
#include "CResultTable.h"
#include <string>

class CPiecesBench
{
public:
    CPiecesBench(const CCycleClock& clock, CResultTable& table, unsigned callsPerThread);

    void RunHostPieces();
    void RunWorkerPieces(const std::wstring& file);
    // The record heap's bytes per record while n records of the benchmark
    // text are held in a queue (only when the heap reports its figures).
    void RunHeapFootprint(unsigned records);

private:
    const CCycleClock& m_clock;
    CResultTable& m_table;
    unsigned m_calls;
};

// CContentionBench: what the host path pays for what it shares, measured on
// static copies of the library's classes: a thread_local (emulated by mingw)
// and a Win32 TLS slot, the host path with a concurrent taker (with and
// without the taker's releases into the record heap), the host path beside a
// replica of the worker's loop (releasing each record, or keeping them all),
// and two queue pushes built here for comparison only (a spin-locked vector
// and a lock-free list with one exchange per push). The controlling thread
// runs it.
#pragma once
#include "CCycleClock.h"
#include "CResultTable.h"
#include <string>

class CContentionBench
{
public:
    CContentionBench(const CCycleClock& clock, CResultTable& table, unsigned callsPerThread);
    // file: a scratch log file for the worker replica.
    void Run(const std::wstring& file);

private:
    void Add(const char* piece, int threads, double medianNs, double meanNs);

    const CCycleClock& m_clock;
    CResultTable& m_table;
    unsigned m_calls;
};

// CThroughputBench: end-to-end rate of one system in a child process: from
// the first call of n threads until Close has returned and the file holds
// every line, then the file's lines are counted. The controlling thread
// runs it and may stop the logging threads early; they only log.
#pragma once
#include "ILogTarget.h"
#include <cstdint>
#include <string>

struct Throughput
{
    double seconds;     // first call to the return of Close
    double hostSeconds; // first call to the last call's return on every thread
    uint64_t expected;  // messages logged (fewer than asked when stopped early)
    uint64_t lines;
    uint64_t bytes;
};

// The two sides of Tavro's pipeline apart: the host's calls while the
// worker is held, then the worker alone delivering what waits.
struct PipelineParts
{
    double hostSeconds;  // records calls with the worker held
    double drainSeconds; // release of the worker until Close returns
    uint64_t expected;
    uint64_t lines;
    uint64_t bytes;
};

class CThroughputBench
{
public:
    // Calls between two looks of a logging thread at the stop flag.
    static const unsigned kStopCheck = 256;

    // perThread messages on each of threads threads; once budgetSeconds have
    // passed the threads stop at their next look, so a slow system logs fewer.
    static bool Run(ILogTarget& target, const std::wstring& file, int threads, unsigned perThread,
                    double budgetSeconds, Throughput& result);
    // One thread; Tavro only.
    static bool RunParts(const std::wstring& file, unsigned records, PipelineParts& result);
    // Counts the LF bytes of file and its size; false when it can't be read.
    static bool CountLines(const std::wstring& file, uint64_t* lines, uint64_t* bytes);
};

// CThroughputBench: end-to-end rate of one system in a child process: from
// the first call of n threads until Close has returned and the file holds
// every line, then the file's lines and its notices of dropped messages are
// counted. The controlling thread runs it and may stop the logging threads
// early; they only log and count what their calls returned.
#pragma once
#include "ILogTarget.h"
#include <cstdint>
#include <string>

// What a log file holds: its lines and bytes, and the notices among the lines
// that tell of messages dropped at a full queue, with their counts summed.
struct LogFileCount
{
    uint64_t lines; // LF bytes
    uint64_t bytes;
    uint64_t notices; // "N messages were dropped: the queue was full" lines
    uint64_t dropped; // the sum of their N
};

struct Throughput
{
    double seconds;     // first call to the return of Close
    double hostSeconds; // first call to the last call's return on every thread
    uint64_t accepted;  // calls that took their message (fewer than asked when stopped early)
    uint64_t refused;   // calls that refused it (Tavro: result 0)
    LogFileCount file;
};

// The two sides of Tavro's pipeline apart: the host's calls while the
// worker is held, then the worker alone delivering what waits.
struct PipelineParts
{
    double hostSeconds;  // records calls with the worker held
    double drainSeconds; // release of the worker until Close returns
    uint64_t accepted;   // the record that holds the worker and those after it
    uint64_t refused;
    LogFileCount file;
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
    // Reads file through; false when it can't be read.
    static bool CountLines(const std::wstring& file, LogFileCount& count);
    // Accepted messages whose line is missing from the file (or lines beyond
    // them), plus refused ones that no notice told of (or told beyond them).
    static uint64_t LostLines(uint64_t accepted, uint64_t refused, const LogFileCount& file);
};

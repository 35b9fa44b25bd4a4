// CQueuedMemoryBench: what a queued record costs while it waits. A Tavro
// logger without file sink, whose callback holds the worker on the first
// record, gets n more records from one thread; the growth of the process's
// private memory divided by n is the cost of one waiting record. Runs in a
// child process on its controlling thread; the callback runs on the worker.
#pragma once
#include <cstddef>

struct QueuedMemory
{
    double pagefileBytesPerRecord;   // growth of the private (pagefile) usage per record
    double workingSetBytesPerRecord; // growth of the working set per record
    double hostUs;                   // mean host cost per call while the worker is held
    unsigned refused; // calls refused (a full queue), left out of the per-record figures
    size_t peakWorkingSet;
    size_t peakPagefile;
};

class CQueuedMemoryBench
{
public:
    static bool Run(unsigned records, QueuedMemory& result);
};

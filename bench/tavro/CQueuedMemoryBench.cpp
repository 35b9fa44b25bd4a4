/*
 * Measures memory and time around a burst of records that pile up behind a held worker. The hold's
 * callback goes into the target's setup, a first record triggers it, and only then are the
 * readings taken on either side of the loop.
 */
#include "CQueuedMemoryBench.h"
#include "BenchText.h"
#include "CCycleClock.h"
#include "CMemoryProbe.h"
#include "CTavroTarget.h"
#include "CWorkerHold.h"

bool CQueuedMemoryBench::Run(unsigned records, QueuedMemory& result)
{
    CWorkerHold hold;
    if (!hold.IsValid())
        return false;
    CTavroTarget target;
    TargetSetup setup;
    setup.level = BenchText::kLevel;
    setup.ring = false;
    setup.callback = hold.Callback();
    // Record 0 is the one the worker is held on, so it stays out of both readings.
    bool ok = target.Open(setup) && target.Text(0) && hold.WaitHeld(10000);
    if (ok)
    {
        Sleep(20);
        const MemoryFigures before = CMemoryProbe::Read();
        unsigned queued = 0;
        const double start = CCycleClock::Seconds();
        for (unsigned i = 0; i < records; ++i)
            if (target.Text(i + 1))
                ++queued;
        const double end = CCycleClock::Seconds();
        const MemoryFigures after = CMemoryProbe::Read();
        // Per record that waits: a refused call left nothing behind.
        const double waiting = queued ? double(queued) : 1.0;
        // Converted before subtracting, so that usage which shrank gives a negative figure.
        result.pagefileBytesPerRecord =
            (double(after.pagefile) - double(before.pagefile)) / waiting;
        result.workingSetBytesPerRecord =
            (double(after.workingSet) - double(before.workingSet)) / waiting;
        // Refused calls count here: 1000 calls in 0.002 s give 2 us.
        result.hostUs = (end - start) * 1e6 / records;
        result.refused = records - queued;
        result.peakWorkingSet = after.peakWorkingSet;
        result.peakPagefile =
            after.pagefile > after.peakPagefile ? after.pagefile : after.peakPagefile;
    }
    // Released before the close, so that the worker isn't still held while the logger shuts down.
    hold.Release();
    target.CloseDiscarding(); // what waits is released, not rendered
    return ok;
}

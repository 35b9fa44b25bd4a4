// CTickClock: the logging call's clock. Where the processor's time-stamp counter runs at one
// rate whatever the core's speed (cpuid says so), a call stores only the counter (a stamp) and
// the worker turns it into the local time from a base pair of counter and system time that it
// renews once a second; elsewhere the call takes the local time itself (CLocalClock). Any thread
// stamps; the threads that resolve (workers, the exit path, each through a CTickResolver of its
// own) share the base pair under a sequence number, odd while one of them renews it, and never
// wait for it.
#pragma once
#include <windows.h>
#include <cstdint>
#include <cstring>

class CTickClock
{
public:
    CTickClock() = delete;

    // Any thread, the logging call: *out gets a stamp (the counter and the
    // offset CLocalClock applies now; wYear 0, which no local time has) when
    // the counter is used, else the local time itself. No lock, no kernel call.
    static void Stamp(SYSTEMTIME* out);
    // Whether time is a stamp that no resolver has turned into a local time yet.
    static bool IsStamp(const SYSTEMTIME& time) { return time.wYear == 0; }
    // The counter and the offset in seconds that a stamp holds.
    static void ReadStamp(const SYSTEMTIME& stamp, uint64_t* counter, int32_t* offset)
    {
        const char* bytes = reinterpret_cast<const char*>(&stamp);
        memcpy(counter, bytes + 2, sizeof *counter);
        memcpy(offset, bytes + 10, sizeof *offset);
    }

    // A base pair: the counter and the system time (UTC, FILETIME ticks)
    // read together, and the counter's rate in ticks per second.
    struct Base
    {
        uint64_t counter;
        uint64_t utc;
        double rate;
    };
    // The resolving threads (CTickResolver, when a stamp lies outside the
    // second it holds): *out gets the shared base pair for a stamp's counter,
    // renewed first when counter is a second (the base's rate) or more past
    // the base's; the base of a renewal that can't be had at once stands in.
    // False when there is none to be had without waiting (none made yet
    // while another thread makes it, or a renewing thread that does not
    // finish, as one ended in the middle): *out is untouched then.
    static bool BaseFor(uint64_t counter, Base* out);

    // Whether calls stamp with the counter: on where cpuid says the counter
    // is invariant, until a calibration finds its rate implausible or
    // CheckProcessors finds the processors' counters out of step.
    static bool Counting();
    // A thread of ours that may take a moment (a worker as it starts), once
    // per process: moves itself onto each processor of the process in turn,
    // forwards and back, reading the counter on each, and puts its own
    // affinity back. A reading below the one taken before it on another
    // processor means the counters are not in step (by more than a move
    // between processors takes): calls take the local time themselves from
    // then on. Later calls, and calls while another thread checks, return at once.
    static void CheckProcessors();
    // The check's judgement of readings taken one after the other, each on
    // another processor: true when none is below the one before it.
    static bool InStep(const uint64_t* readings, size_t count);
    // Tests: off makes every later call take the local time itself; on
    // (where the counter is invariant) stamps again. Any thread.
    static void UseCounter(bool on);

    // Tests only: the point of a renewal at which its thread may end (a
    // host's ExitProcess ends it anywhere), after which a resolver must still
    // give a time at once. A hook set with SetStopHook is called there on the
    // renewing thread; null (the default) calls nothing.
    enum StopPoint
    {
        kStopInRenewal = 1, // the base pair is being written
    };
    static void SetStopHook(void (*hook)(int point)) { s_stopHook = hook; }

private:
    friend struct SRenewal;
    static void (*s_stopHook)(int point);
};

// CTickClock: the logging call's clock. Where the processor's time-stamp counter runs at one
// rate whatever the core's speed (cpuid says so), a call stores only the counter (a stamp) and
// the worker turns it into the local time from a base pair of counter and system time that it
// renews once a second; elsewhere the call takes the local time itself (CLocalClock). Any thread
// stamps; the threads that resolve (workers, the exit path) share the base pair under a sequence
// number, odd while one of them renews it, and never wait for it.
#pragma once
#include <windows.h>
#include <cstdint>

class CTickClock
{
public:
    CTickClock() = delete;

    // Any thread, the logging call: *out gets a stamp (the counter and the
    // offset CLocalClock applies now; wYear 0, which no local time has) when
    // the counter is used, else the local time itself. No lock, no kernel call.
    static void Stamp(SYSTEMTIME* out);
    // Whether time is a stamp that Resolve has not turned into a local time yet.
    static bool IsStamp(const SYSTEMTIME& time) { return time.wYear == 0; }
    // The thread that renders or sends a record: a stamp becomes the local
    // time it stands for (within a few microseconds; a step of the system
    // clock shows from the next renewal, at most a second later); any other
    // time stays as it is, so a record may be resolved twice. Renews the
    // base pair when it is a second old; uses the local time of now when
    // another thread is renewing it and does not finish (never waits).
    static void Resolve(SYSTEMTIME* time);

    // Whether calls stamp with the counter: on where cpuid says the counter
    // is invariant, until a calibration finds its rate implausible.
    static bool Counting();
    // Tests: off makes every later call take the local time itself; on
    // (where the counter is invariant) stamps again. Any thread.
    static void UseCounter(bool on);

    // Tests only: the point of a renewal at which its thread may end (a
    // host's ExitProcess ends it anywhere), after which Resolve must still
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

// CLocalClock: the local time of a logging call, the value GetLocalTime gives,
// without its process-wide lock. Any thread calls it; the local second last
// seen (with its time-zone bias) is shared by all threads without a lock,
// under a sequence number that the one thread publishing a new second holds odd.
// The offset moves every reading; it is a word of its own, read without a lock.
#pragma once
#include <windows.h>
#include <cstdint>

class CLocalClock
{
public:
    static void Now(SYSTEMTIME* out);
    // The local time of a UTC time in FILETIME ticks (the offset already
    // added), through the same shared second as Now. Any thread.
    static void AtUtc(uint64_t utcTicks, SYSTEMTIME* out);
    // The local second that holds a UTC time in FILETIME ticks (the offset
    // already added): *fields gets its SYSTEMTIME (milliseconds 0) and the
    // result is the UTC time of its start, through the same shared second as
    // Now (published when it is new). 0 when the system can't convert it:
    // *fields then holds the local time of now, milliseconds included. Any thread.
    static uint64_t SecondOf(uint64_t utcTicks, SYSTEMTIME* fields);
    // The offset SetOffsetSeconds set, for a reading taken now and turned
    // into a local time later (AtUtc). Any thread.
    static int OffsetSeconds();

    // The local time's offset from UTC, in minutes east, that the second last
    // seen by any thread was read with: what Now's times carry. False when no
    // second has been seen yet. No kernel call and no lock, so that the exit
    // and crash paths may ask.
    static bool OffsetMinutes(int32_t* minutesEast);

    // Moves every later reading by seconds (0: the real time again), so that
    // tests cross a day or an end time without waiting for it. Any thread.
    static void SetOffsetSeconds(int seconds);

    // True when year-month-day is a day of the calendar that SYSTEMTIME
    // holds (years 1601 to 30827).
    static bool IsCalendarDate(unsigned year, unsigned month, unsigned day);
};

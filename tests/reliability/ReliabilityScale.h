// The sizes of the load runs: the default build of a test runs them short,
// the build with TAVRO_RELIABILITY_LONG (CTest label "long") at full size.
#pragma once

#ifdef TAVRO_RELIABILITY_LONG
constexpr bool kLongRun = true;
#else
constexpr bool kLongRun = false;
#endif

constexpr int Scaled(int shortValue, int longValue)
{
    return kLongRun ? longValue : shortValue;
}

// Test suite names of the two builds differ ("Load", "LongLoad"), so that
// CTest sees every case of each build under a name of its own.
#ifdef TAVRO_RELIABILITY_LONG
#define RELIABILITY_SUITE(name) Long##name
#else
#define RELIABILITY_SUITE(name) name
#endif

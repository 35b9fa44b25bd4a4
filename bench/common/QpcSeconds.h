// QpcSeconds: the performance counter in seconds, for the benchmark programs.
// Any thread; the counter's frequency is read once.
#pragma once
#include <windows.h>

// Seconds on the performance counter since an arbitrary start.
inline double QpcSeconds()
{
    static const double frequency = []
    {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return double(f.QuadPart);
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) / frequency;
}

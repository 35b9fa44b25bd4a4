// The records the pipeline's tests build: one origin ("TEST", thread 1, the
// marker lengths of the direction markers) and text records of it. Plain
// functions for any test thread; they hold nothing.
#pragma once
#include "LogRecord.h"
#include <string>

namespace pipeline_test
{
const int32_t kMarkers[4] = {2, 4, 4, 4};
const RecordOrigin kOrigin = {"TEST", 1, kMarkers};

// A text record of s at level (no time, no direction, the origin's module);
// null when the heap has nothing.
inline LogRecord* Text(const std::string& s, unsigned level = 1)
{
    SYSTEMTIME t = {};
    return BuildTextRecord(kOrigin, s.c_str(), level, &t, 0, nullptr);
}
} // namespace pipeline_test

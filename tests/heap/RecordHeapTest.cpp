#include "heap/RecordHeap.h"
#include <gtest/gtest.h>

TEST(RecordHeap, NullFreeDoesNothing) { dlfree(nullptr); }

// RecordPtr: a record in a test's hands, released through its own routine
// when the pointer goes. Owned by the test's thread.
#pragma once
#include "LogRecord.h"
#include <memory>

struct RecordDeleter
{
    void operator()(LogRecord* r) const { ReleaseThrough(r); }
};
typedef std::unique_ptr<LogRecord, RecordDeleter> RecordPtr;

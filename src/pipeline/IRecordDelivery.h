// IRecordDelivery: where a logger's worker hands what it takes from the queue:
// each record, the end of each batch, and the write-out of what the receivers
// hold. The worker thread makes every call, outside every lock, so a receiver
// needs no lock for what only these calls touch.
#pragma once
#include "LogRecord.h"
#include <windows.h>

class IRecordDelivery
{
public:
    virtual ~IRecordDelivery() {}

    // One record of a batch; the worker releases it after the call.
    virtual void Deliver(LogRecord* record) = 0;
    // After each batch, once its records have been delivered (or released
    // undelivered) and before the next batch is taken; and after each
    // write-out. A batch's records are all alive when it is taken, so no two
    // of them share an address; an address freed during it names a record of
    // a later batch at the earliest, and what names the batch's records by
    // address lets go of them here.
    virtual void BatchDelivered() = 0;
    // Milliseconds until the receivers want to write out what they hold (0:
    // now, INFINITE: nothing held).
    virtual DWORD WriteOutDue() = 0;
    // Writes out what the receivers hold: the file's cache to the disk, the
    // link's buffer to the server.
    virtual void WriteOut() = 0;
};

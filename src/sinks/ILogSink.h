// ILogSink: one of a logger's destinations (its file, the host's callback, the
// link to the log server; a new one the same way). CSinkSet hands each record
// to each of its sinks in turn, on the worker thread, outside every lock; a
// sink needs no lock for what only these calls touch.
#pragma once
#include "CRecordText.h"
#include "LogRecord.h"
#include <windows.h>

class ILogSink
{
public:
    virtual ~ILogSink() {}

    // One record. text renders it on its first use and is shared by the
    // record's sinks; a sink that fails loses the record for itself alone.
    virtual void Deliver(const LogRecord& record, CRecordText& text) = 0;
    // Whether the sink asks for records' text now (CSinkSet counts the sinks
    // that do after each batch); a sink that asks without saying so still
    // gets it.
    virtual bool WantsText() const { return true; }
    // The batch's records are all delivered (see IRecordDelivery): what names
    // them by address lets go of them.
    virtual void BatchDelivered() {}
    // Milliseconds until the sink wants to write out what it holds (0: now,
    // INFINITE: nothing held).
    virtual DWORD WriteOutDue() { return INFINITE; }
    // Writes out what the sink holds.
    virtual void WriteOut() {}
};

// CSinkSet: the sinks a logger's worker delivers to, in the order they were
// added (the link first, so that the server gets the record's own bytes
// before anything renders it). The controlling thread fills it while the
// worker is stopped (Open); from then on the worker thread alone calls it,
// so the clock's resolver it holds is the worker's own.
#pragma once
#include "ILogSink.h"
#include "IRecordDelivery.h"
#include "CTickResolver.h"

class CSinkSet final : public IRecordDelivery
{
public:
    // Renders with format (the logger's); empty.
    explicit CSinkSet(CLogFormat& format) : m_format(format), m_count(0), m_readers(0) {}

    // Empties the set; the worker is stopped.
    void Clear()
    {
        m_count = 0;
        m_readers = 0;
    }
    // Appends sink (not owned) behind the others: true, or false when the set
    // already holds kMostSinks.
    bool Add(ILogSink* sink);
    // The sinks added so far, and the most the set holds.
    int Count() const { return m_count; }
    static const int kMostSinks = 8;

    // Turns the record's stamp into its local time (before any sink sees
    // it: the link sends the record's own bytes), then renders it at most
    // once, for the sinks that want its text (a record that only one of them
    // wants, as counted at the last batch's end, that one may render where
    // it keeps it); no exception leaves a delivery.
    void Deliver(LogRecord* record) override;
    // Every sink lets go of the batch's records; the sinks that want text
    // are counted again.
    void BatchDelivered() override;
    // The soonest of the sinks' times.
    DWORD WriteOutDue() override;
    // Every sink writes out, then lets go of the batch's records.
    void WriteOut() override;

private:
    CLogFormat& m_format;
    // Counts the sinks that want text now.
    void CountReaders();

    ILogSink* m_sinks[kMostSinks];
    int m_count;
    CTickResolver m_clock; // the worker's: holds the second it last met
    int m_readers;         // sinks that wanted text at the last count
};

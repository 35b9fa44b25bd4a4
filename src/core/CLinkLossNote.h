// CLinkLossNote: when a logger's link to the log server ends by itself, queues
// one level-2 record for the logger's other sinks (file, callback) saying so:
// the gap in the server's files shows in the logger's own. It runs on the
// link's client thread and only builds a record and pushes it (the queue
// takes no lock); the formatter and the worker are the logger's.
#pragma once
#include "CLogFormat.h"
#include "CRecordWorker.h"
#include "ILinkListener.h"

class CLinkLossNote : public ILinkListener
{
public:
    static const char kText[];

    CLinkLossNote(const CLogFormat& format, CRecordWorker& worker)
        : m_format(format), m_worker(worker)
    {
    }

    // The record goes past the level filter: it is the logger's own line
    // about what its sinks receive, with the opening thread and default module.
    void LinkLost() override;

private:
    const CLogFormat& m_format;
    CRecordWorker& m_worker;
};

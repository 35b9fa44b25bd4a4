// CClientFileSink: the record sink that writes each client's records, rendered
// as the library renders them, to <process>_<module>.log in the server's log
// folder, with a line when the client comes and one when it goes. Clients with
// the same pair share a file. The notes alone hold "TavroHost: " (a record's
// is written "TavroHost\x3a"), and control characters of names show as \xNN.
// Server thread only; no lock.
#pragma once
#include "CGuardedText.h"
#include "CHostFileTable.h"
#include "CHostLog.h"
#include "CLogFormat.h"
#include "IRecordSink.h"

class CClientFileSink : public IRecordSink
{
public:
    // columns and maxBufLines as the server's [Options] give them; failures
    // to open a file go to log.
    CClientFileSink(const std::wstring& directory, const HostFileLimits& limits, uint32_t columns,
                    int32_t maxBufLines, CHostLog& log);

    bool ClientStarted(const HostClientInfo& client, void** state) override;
    void Record(void* state, const HostClientInfo& client, const LogRecord& record) override;
    void ClientEnded(void* state, const HostClientInfo& client) override;
    void Tick(ULONGLONG nowMs) override;
    void Stop() override;

    size_t OpenFiles() const { return m_files.OpenFiles(); }

private:
    // A line of the server's own in the client's file: level 3, the client's
    // module, thread 0.
    void Note(CHostLogFile* file, const HostClientInfo& client, const char* text);

    CHostFileTable m_files;
    CLogFormat m_format;
    CGuardedText m_guard; // the line being written, when it had to change
    CHostLog& m_log;
};

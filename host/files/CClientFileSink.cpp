/*
 * Writes each client's records as formatted text to the log file that its hello selects.
 * ClientStarted leases the file and hands the lease out as the client's state; Record renders,
 * escapes and writes through it; ClientEnded adds a last note and gives the lease up. One
 * formatter and one guard serve all clients without a lock here, so calls that use them must not
 * overlap.
 */
#include "CClientFileSink.h"
#include "CGuardedText.h"
#include "CLocalClock.h"
#include <cstdio>
#include <memory>
#include <new>

CClientFileSink::CClientFileSink(const std::wstring& directory, const HostFileLimits& limits,
                                 uint32_t columns, int32_t maxBufLines, CHostLog& log)
    : m_files(directory, limits), m_log(log)
{
    m_format.Prepare(nullptr, columns, 0, maxBufLines);
    m_format.UseRecordThreadId(true); // the thread column shows the logger's thread
}

bool CClientFileSink::ClientStarted(const HostClientInfo& client, void** state)
{
    DWORD error = 0;
    // The field sizes go along because a name that fills its field has no NUL to stop at.
    CHostFileLease lease =
        m_files.Acquire(client.hello->process, sizeof client.hello->process, client.hello->module,
                        sizeof client.hello->module, &error);
    bool distinct = false;
    const std::wstring name =
        CHostFileTable::FileName(client.hello->process, sizeof client.hello->process,
                                 client.hello->module, sizeof client.hello->module, &distinct);
    if (!lease)
    {
        m_log.Write(2, "client %u (%s, %s): its file %ls can't be opened (error %lu)", client.id,
                    client.process, client.module, name.c_str(), error);
        return false;
    }
    if (distinct)
        m_log.Write(2,
                    "client %u (%s, %s): its name would be the server's own or a numbered file "
                    "of another name; its file is %ls",
                    client.id, client.process, client.module, name.c_str());
    // When new returns null the move has not happened: the local lease still holds the file and
    // gives it up on return.
    CHostFileLease* held = new (std::nothrow) CHostFileLease(std::move(lease));
    if (!held)
        return false;
    char text[160];
    // snprintf cuts a note that is too long and still terminates it, so long names only shorten
    // the text.
    snprintf(text, sizeof text, "%sclient %u connected from %s (process %s, module %s)",
             CGuardedText::kNoteMark, client.id, client.peer, client.process, client.module);
    Note(held->Get(), client, text);
    *state = held;
    return true;
}

void CClientFileSink::Record(void* state, const HostClientInfo& client, const LogRecord& record)
{
    CHostLogFile* file = static_cast<CHostFileLease*>(state)->Get();
    const char* message = nullptr;
    if (FormatBuffer* text = m_format.RenderRecord(&record, 0.0, &message))
    {
        // The columns' control characters (a module name's) are shown
        // escaped: for a dump up to its header's line end, whose CR LF stays.
        size_t columns = message ? size_t(message - text->text) : 0;
        // With a dump whose message starts at byte 60, bytes 58 and 59 are the CR LF, and only the
        // first 58 are escaped as columns.
        if (record.kind == kRecordData && columns >= 2)
            columns -= 2;
        // Guard can fail as rendering can; either way nothing has been written yet, and the note
        // below stands in for the record.
        const bool ok = m_guard.Guard(text->text, text->length, columns, true);
        if (ok)
            file->Write(m_guard.Text(), DWORD(m_guard.Length()), GetTickCount64());
        text->release(text);
        m_guard.Reset();
        if (ok)
            return;
    }
    // The gap shows: a record too large to render here is named, not dropped unseen.
    char note[160];
    snprintf(note, sizeof note,
             "%sa record of %u payload bytes from client %u could not be rendered (no memory)",
             CGuardedText::kNoteMark, record.payloadLength, client.id);
    Note(file, client, note);
}

void CClientFileSink::ClientEnded(void* state, const HostClientInfo& client)
{
    // Takes ownership back from the state pointer, so the lease is deleted on return and state
    // must not be used again.
    std::unique_ptr<CHostFileLease> lease(static_cast<CHostFileLease*>(state));
    if (!lease)
        return;
    char text[256];
    snprintf(text, sizeof text, "%sclient %u gone: %llu records, %llu bytes; %s",
             CGuardedText::kNoteMark, client.id, static_cast<unsigned long long>(client.records),
             static_cast<unsigned long long>(client.bytes), client.endReason);
    // Written while the lease still holds the file open.
    Note(lease->Get(), client, text);
} // the lease flushes the file, and the last user's closes it

// Renders the note through the same formatter as the client's records, so it gets the same
// columns. Without memory the note is left out and the client is served on.
void CClientFileSink::Note(CHostLogFile* file, const HostClientInfo& client, const char* text)
{
    SYSTEMTIME now;
    CLocalClock::Now(&now);
    LogRecord* record = m_format.BuildTextRecord(text, 3, &now, 0, client.module);
    if (!record)
        return;
    // The thread column shows the record's own id, and a note comes from none of the logger's
    // threads.
    record->threadId = 0;
    if (FormatBuffer* line = m_format.RenderRecord(record, 0.0, nullptr))
    {
        // Names with control characters in them (in the text and the module
        // column) are shown escaped: the note stays one line.
        const size_t body = line->length >= 2 ? line->length - 2 : 0;
        if (m_guard.Guard(line->text, line->length, body, false))
            file->Write(m_guard.Text(), DWORD(m_guard.Length()), GetTickCount64());
        line->release(line);
        m_guard.Reset();
    }
    record->release(record);
}

void CClientFileSink::Tick(ULONGLONG nowMs)
{
    m_files.Tick(nowMs);
}

void CClientFileSink::Stop()
{
    // Flushes without closing: the files stay open for the clients that still hold leases.
    m_files.Flush();
}

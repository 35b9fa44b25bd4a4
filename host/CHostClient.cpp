/*
 * Turns one logger's byte stream into lines of a log file. Serve reads the socket into a
 * CRecordStream, which cuts the bytes into a hello and records; the hello picks the file, and each
 * record is rendered and appended to it. The loop ends when the client leaves, sends something
 * malformed or gives no hello in time. Flushing goes by time, not by record.
 */
#include "CHostClient.h"
#include "CRecordStream.h"
#include "CLogFormat.h"

namespace
{
const DWORD kHelloWaitMs = 10000; // a client that says nothing is dropped
const DWORD kQuietFlushMs = 200;  // written text reaches the file after this pause
const DWORD kBusyFlushMs = 1000;  // and at least this often while records stream in
const uint32_t kMaxReceive = 1u << 20;

// Waits up to ms for bytes to read; false when none came.
bool WaitReadable(SOCKET s, DWORD ms)
{
    // A closed connection counts as readable too; the recv that follows then reports it.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval tv;
    tv.tv_sec = long(ms / 1000);
    tv.tv_usec = long(ms % 1000) * 1000;
    return select(0, &readable, nullptr, nullptr, &tv) > 0;
}
} // namespace

CHostClient::CHostClient(CSocket connection, const CHostConfig& config, CHostFileTable& files)
    : m_connection(std::move(connection)), m_config(config), m_files(files), m_finished(false)
{
}

CHostClient::~CHostClient() {}

void CHostClient::Run()
{
    // An exception ends the link like any other exit: the connection is still closed and the flag
    // still set.
    try
    {
        Serve();
    }
    catch (...)
    {
    }
    m_connection.Reset();
    // Set last, with release order: whoever reads true through Finished also sees the connection
    // closed.
    m_finished.store(true, std::memory_order_release);
}

void CHostClient::Serve()
{
    const SOCKET s = m_connection.Get();
    CRecordStream stream(m_config.m_maxPayload);
    CLogFormat format;
    format.Prepare(nullptr, m_config.m_options, 0, m_config.m_maxBufLines);
    format.UseRecordThreadId(true); // the thread column shows the logger's thread
    CHostLogFile* file = nullptr;
    const DWORD connected = GetTickCount();
    DWORD flushed = connected;
    bool dirty = false;

    for (;;)
    {
        if (!file)
        {
            // Counted from the connect, so bytes that trickle in do not extend the 10 seconds:
            // after 4000 ms, 6000 remain. Testing waited first keeps that subtraction from
            // wrapping.
            const DWORD waited = GetTickCount() - connected;
            if (waited >= kHelloWaitMs || !WaitReadable(s, kHelloWaitMs - waited))
                break;
        }
        else if (dirty && !WaitReadable(s, kQuietFlushMs))
        {
            // 200 ms passed without new bytes. When nothing is unflushed, the wait is skipped and
            // recv blocks until the client sends or leaves.
            file->Flush();
            dirty = false;
            flushed = GetTickCount();
            continue;
        }
        uint32_t room = 0;
        char* at = stream.WritePointer(&room);
        if (!at)
            break;
        const int got = recv(s, at, int(room < kMaxReceive ? room : kMaxReceive), 0);
        if (got <= 0)
            break; // closed by the client, or broken
        stream.Commit(uint32_t(got));

        bool malformed = false;
        for (;;)
        {
            const ClientHello* hello = nullptr;
            const LogRecord* record = nullptr;
            // One recv may hold several units or part of one; an incomplete unit stays in the
            // stream for the next recv.
            const CRecordStream::Unit unit = stream.Next(&hello, &record);
            if (unit == CRecordStream::kNeedMore)
                break;
            if (unit == CRecordStream::kMalformed)
            {
                malformed = true;
                break;
            }
            if (unit == CRecordStream::kHello)
            {
                file = m_files.Acquire(hello->process, sizeof hello->process, hello->module,
                                       sizeof hello->module);
                if (!file)
                {
                    malformed = true; // nowhere to write: end the link
                    break;
                }
                continue;
            }
            if (FormatBuffer* text = format.RenderRecord(record, 0.0, nullptr))
            {
                file->Write(text->text, DWORD(text->length));
                text->release(text);
                dirty = true;
            }
        }
        if (malformed)
            break;
        // While bytes keep coming less than 200 ms apart, the quiet branch above never runs; this
        // bounds the delay instead.
        if (dirty && GetTickCount() - flushed >= kBusyFlushMs)
        {
            file->Flush();
            dirty = false;
            flushed = GetTickCount();
        }
    }
    m_files.Release(file); // flushes; the last user closes the file
}

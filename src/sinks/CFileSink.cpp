#include "CFileSink.h"
#include "CLocalClock.h"
#include "RecordHeap.h"
#include <cstring>

CFileSink::CFileSink(CLogFile& file, CLogFormat& format)
    : m_file(file), m_format(format), m_on(false), m_flushInterval(0), m_flushLevel(0),
      m_exitBuffer(nullptr)
{
}

CFileSink::~CFileSink()
{
    m_format.UseSpareBuffer(nullptr, 0);
    dlfree(m_exitBuffer);
}

bool CFileSink::Start(bool on, DWORD flushIntervalMs, uint32_t flushLevel)
{
    m_flushInterval = flushIntervalMs;
    m_flushLevel = flushLevel;
    if (on && !m_exitBuffer)
        m_exitBuffer = NewFormatBuffer(kExitTextArea, true);
    m_on.store(on && m_exitBuffer, std::memory_order_release);
    return !on || m_exitBuffer;
}

void CFileSink::Stop()
{
    if (IsOn())
        m_file.Close();
    m_on.store(false, std::memory_order_release);
    m_format.UseSpareBuffer(nullptr, 0);
    dlfree(m_exitBuffer);
    m_exitBuffer = nullptr;
}

void CFileSink::Deliver(const LogRecord& r, CRecordText& text)
{
    m_file.FollowDate(r.time);
    // A text only the file wants is rendered straight into its cache, and
    // counted there and tagged in one store, as CachedWrite does.
    DWORD room = 0;
    char* at = text.OneReader() ? m_file.CacheRoom(&room) : nullptr;
    if (const uint32_t length = at ? m_format.RenderLineInto(r, at, room) : 0)
    {
        m_file.CommitCached(length, &r);
        if (r.level <= m_flushLevel)
            (void)m_file.WriteOut();
        return;
    }
    const FormatBuffer* b = text.Text();
    if (!b)
        return;
    // Tagged, so that the exit path can tell whether the text is in, in the
    // same step that put it there (no other record of the batch has this
    // address).
    (void)m_file.CachedWrite(b->text, static_cast<uint32_t>(b->length), &r);
    // An error goes to the disk, with all before it, at once.
    if (r.level <= m_flushLevel)
        (void)m_file.WriteOut();
}

bool CFileSink::WriteAtExit(const LogRecord& record)
{
    CRecordText text(m_format, record);
    const FormatBuffer* b = text.Text();
    if (!b)
        return false;
    (void)m_file.CachedWrite(b->text, static_cast<uint32_t>(b->length));
    return true;
}

void CFileSink::WriteChainAtExit(LogRecord* r, CTickResolver& clock, uint32_t* lost)
{
    for (; r; r = RecordQueue::NextInChain(r))
    {
        if (CRecordWorker::IsWriteOutRequest(r))
            continue;
        clock.Resolve(&r->time);
        if (!WriteAtExit(*r))
            ++*lost;
    }
}

void CFileSink::WriteNoticeAtExit(CRecordWorker::Notice notice, uint32_t count)
{
    if (!count)
        return;
    char text[CRecordWorker::kNoticeChars];
    CRecordWorker::NoticeText(notice, count, text);
    // A record on the stack: the heap may be held by an ended thread.
    alignas(4) char block[sizeof(LogRecord) + sizeof text] = {};
    LogRecord* r = reinterpret_cast<LogRecord*>(block);
    r->headerSize = kLogRecordHeaderSize;
    r->magic = kLogRecordMagic;
    CopyModuleName(r->module, nullptr, m_format.DefaultModule());
    CLocalClock::Now(&r->time);
    r->threadId = m_format.OpeningThreadId();
    r->level = 2;
    r->kind = kRecordText;
    r->refCount = 1;
    const size_t length = strlen(text) + 1;
    r->payloadLength = static_cast<uint32_t>(length);
    memcpy(block + offsetof(LogRecord, payload), text, length);
    (void)WriteAtExit(*r);
}

void CFileSink::WriteOutAtExit(CRecordWorker& worker, ExitWay way)
{
    // The file only: the host's callback and the link may need locks or
    // threads that are gone.
    if (!IsOn() || !m_file.TakeOver())
        return;
    // The worker will never go on with a text it holds, unless it is the
    // dying thread that runs this (a host's handler may still let it go on).
    if (way != ExitWay::kCrashOnWorker)
        m_format.ReclaimSharedBuffer();
    const bool othersRun = way == ExitWay::kCrashOnWorker || way == ExitWay::kWorkerSuspended;
    m_format.UseSpareBuffer(m_exitBuffer, kExitTextArea);
    uint32_t lost = 0;
    // The record the worker was inside of, unless its text is in the cache or the file.
    LogRecord* rest = worker.TakeInFlight();
    if (rest && m_file.HasTaken(rest))
        rest = RecordQueue::NextInChain(rest);
    else if (!rest)
        rest = worker.TakeTurnLeftBehind(); // a batch taken but not yet begun
    CTickResolver clock;
    WriteChainAtExit(rest, clock, &lost);
    WriteChainAtExit(worker.TakeQueued(othersRun), clock, &lost);
    WriteNoticeAtExit(CRecordWorker::Notice::kDropped, worker.TakeDropped());
    WriteNoticeAtExit(CRecordWorker::Notice::kRefused, worker.TakeRefused());
    (void)m_file.Flush();
    // What the file could not take at all (another process's lock on a
    // shared file held too long: those lines stay in the cache) is told with
    // what could not be rendered, in a line that gets the same chance.
    lost += m_file.LostAtExit();
    if (lost)
    {
        WriteNoticeAtExit(CRecordWorker::Notice::kLost, lost);
        (void)m_file.Flush();
    }
}

#include "CRecordWorker.h"
#include "CBlockCache.h"
#include "CRecordReturns.h"
#include "CTickClock.h"
#include "RecordHeap.h"
#include <cstdio>
#include <cstring>

namespace
{
// The bytes a record counts for against the queue's bound.
uint32_t BoundBytes(const LogRecord* r)
{
    return RecordBlockBytes(r->payloadLength);
}
} // namespace

CRecordWorker::CRecordWorker()
    : m_stopped(1), m_discard(0), m_inFlight(nullptr), m_writeOutsAsked(0), m_writeOutsDone(0),
      m_reserveUsed(false), m_finalSealed(false), m_reserve(), m_queueBound(0),
      m_deliveringBytes(0), m_dropped(0), m_refused(0), m_lineEnd(0)
{
}

CRecordWorker::~CRecordWorker() {}

void CRecordWorker::ReleaseWriteOutRequest(LogRecord* r)
{
    // The queue and the thread caches find a request's words where they
    // find a record's without payload.
    static_assert(offsetof(WriteOutRequest, link) == kLogRecordHeaderSize, "link word");
    static_assert(offsetof(WriteOutRequest, owner) == kLogRecordHeaderSize + 4, "owner word");
    static_assert(offsetof(WriteOutRequest, number) == kLogRecordHeaderSize + 8, "number");
    static_assert(sizeof(WriteOutRequest) == kLogRecordHeaderSize + 16, "request size");
    // Only one from the record heap is freed: the final request's block is
    // the worker's own.
    if (reinterpret_cast<WriteOutRequest*>(r)->fromHeap)
        dlfree(r);
}

CRecordWorker::WriteOutRequest* CRecordWorker::AsRequest(LogRecord* r)
{
    return reinterpret_cast<WriteOutRequest*>(r);
}


bool CRecordWorker::IsWriteOutRequest(const LogRecord* record)
{
    return record->release == &ReleaseWriteOutRequest;
}

uint32_t CRecordWorker::MostQueued() const
{
    // The free blocks the thread caches hold count at their most (a fraction
    // of the least bound), so that no logging call reads the caches' shared
    // count.
    const uint32_t held = uint32_t(CThreadBlockCache::kHeldLimit);
    return m_queueBound > held ? m_queueBound - held : 0;
}

uint32_t CRecordWorker::Room() const
{
    // The batch being delivered is written once per batch.
    const uint32_t most = MostQueued();
    const uint32_t delivering = m_deliveringBytes.load(std::memory_order_relaxed);
    return delivering < most ? most - delivering : 0;
}

bool CRecordWorker::Admit(const LogRecord* record, bool checkRoomNow)
{
    if (!record)
        return false;
    if (!m_queueBound)
        return true;
    // While messages are being dropped the room is checked here too, so
    // that a notice is queued only ahead of a message that fits.
    const bool dropping = m_dropped.load(std::memory_order_relaxed) != 0;
    const uint32_t bytes = BoundBytes(record);
    if (bytes > MostQueued() ||
        ((checkRoomNow || dropping) && uint64_t(m_queue.QueuedBytes()) + bytes > Room()))
    {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    if (dropping)
        QueueDropNotice();
    return true;
}

bool CRecordWorker::PushAdmitted(LogRecord* record, bool roomChecked)
{
    // An error whose room Admit checked may have its ring entries ahead of it
    // by now: it goes in whatever they took, so that they never arrive alone.
    if (!record || !m_queueBound || roomChecked)
        return Enqueue(record);
    const uint32_t bytes = BoundBytes(record);
    const uint32_t room = Room();
    RecordQueue::PushResult result = m_queue.PushWithin(record, bytes, room);
    // While the worker takes the queue, its bytes count twice for a moment:
    // a refusal then is tried once more with the room as it is after.
    if (result == RecordQueue::PushResult::kFull)
    {
        const uint32_t after = Room();
        if (after > room)
            result = m_queue.PushWithin(record, bytes, after);
    }
    if (result == RecordQueue::PushResult::kFull)
        m_dropped.fetch_add(1, std::memory_order_relaxed);
    else if (result == RecordQueue::PushResult::kSealed &&
             m_finalSealed.load(std::memory_order_acquire))
        m_refused.fetch_add(1, std::memory_order_relaxed);
    return result == RecordQueue::PushResult::kQueued;
}

bool CRecordWorker::Enqueue(LogRecord* record)
{
    if (m_queue.Push(record, record && m_queueBound ? BoundBytes(record) : 0))
        return true;
    if (m_finalSealed.load(std::memory_order_acquire))
        m_refused.fetch_add(1, std::memory_order_relaxed);
    return false;
}

LogRecord* CRecordWorker::TakeQueued(bool seal)
{
    if (!seal)
        return m_queue.TakeChain();
    // Before the seal, so that a push it refuses is counted.
    m_finalSealed.store(true, std::memory_order_seq_cst);
    return m_queue.Seal();
}

void CRecordWorker::Push(LogRecord* record)
{
    if (record && !Enqueue(record))
        ReleaseThrough(record);
}

void CRecordWorker::NoticeText(Notice notice, uint32_t count, char (&text)[kNoticeChars])
{
    const char* format = notice == Notice::kDropped   ? "%u messages were dropped: the queue was full"
                         : notice == Notice::kRefused ? "%u messages were refused: the process was ending"
                                                      : "%u messages were lost at exit";
    snprintf(text, sizeof text, format, unsigned(count));
}

void CRecordWorker::QueueDropNotice()
{
    const uint32_t dropped = m_dropped.exchange(0, std::memory_order_relaxed);
    if (!dropped)
        return;
    char text[kNoticeChars];
    NoticeText(Notice::kDropped, dropped, text);
    LogRecord* notice = MakeNotice(text);
    if (notice && Enqueue(notice))
        return;
    if (notice)
        ReleaseThrough(notice); // the logger closes: told at the next Open
    m_dropped.fetch_add(dropped, std::memory_order_relaxed); // told later
}

void CRecordWorker::DeliverNotice(Notice kind, uint32_t count)
{
    if (!count)
        return;
    char text[kNoticeChars];
    NoticeText(kind, count, text);
    if (LogRecord* notice = MakeNotice(text))
    {
        m_delivery->Deliver(notice);
        ReleaseThrough(notice);
    }
    else if (kind == Notice::kDropped)
    {
        m_dropped.fetch_add(count, std::memory_order_relaxed); // told later
    }
    else if (kind == Notice::kRefused)
    {
        m_refused.fetch_add(count, std::memory_order_relaxed);
    }
}

uint32_t CRecordWorker::Request(bool final)
{
    if (!IsRunning())
        return 0;
    WriteOutRequest* request;
    if (final)
    {
        if (m_reserveUsed.exchange(true))
            return 0;
        request = &m_reserve;
    }
    else
    {
        request = static_cast<WriteOutRequest*>(dlmalloc(sizeof(WriteOutRequest)));
        if (!request)
            return 0;
    }
    memset(request, 0, sizeof *request);
    request->record.headerSize = kLogRecordHeaderSize;
    request->record.refCount = 1;
    request->record.release = &ReleaseWriteOutRequest;
    request->final = final ? 1 : 0;
    request->fromHeap = final ? 0 : 1;
    // Numbers skip 0, which means "none".
    uint32_t number = m_writeOutsAsked.fetch_add(1) + 1;
    if (!number)
        number = m_writeOutsAsked.fetch_add(1) + 1;
    request->number = number;
    if (m_queue.Push(&request->record))
        return number;
    ReleaseWriteOutRequest(&request->record); // the worker has made its last look
    return 0;
}

bool CRecordWorker::WrittenOut(uint32_t request) const
{
    return int32_t(m_writeOutsDone.load(std::memory_order_acquire) - request) >= 0;
}

int CRecordWorker::WriteOutAndWait(DWORD timeoutMs)
{
    if (IsWorkerThread())
        return 0; // it would wait for itself
    const uint32_t request = RequestWriteOut();
    if (!request)
        return 0;
    const DWORD start = GetTickCount();
    while (!WrittenOut(request))
    {
        // A worker that has ended carries out nothing more: a discarding stop
        // released the request undelivered.
        if (!IsRunning() && ThreadId() == 0)
            return WrittenOut(request) ? 1 : 0;
        if (GetTickCount() - start >= timeoutMs)
            return 0;
        Sleep(1);
    }
    return 1;
}

int CRecordWorker::StartWorker()
{
    m_deliveringBytes.store(0, std::memory_order_relaxed);
    m_inFlight.store(nullptr, std::memory_order_relaxed);
    m_discard.store(0, std::memory_order_release);
    m_cut = false;
    m_finalAsked = 0;
    m_finalSealed.store(false, std::memory_order_relaxed);
    m_reserveUsed.store(false, std::memory_order_relaxed);
    m_queue.Unseal();
    m_stopped.store(0, std::memory_order_release);
    CBlockCache::AddUser();
    if (!Start())
    {
        m_stopped.store(1, std::memory_order_release);
        RecordQueue::ReleaseChain(m_queue.Seal()); // calls that raced the failure
        CBlockCache::RemoveUser();
        return 0;
    }
    return 1;
}

namespace
{
// Releases a chain undelivered.
void ReleaseChain(LogRecord* r, CRecordReturns& group)
{
    while (r)
    {
        LogRecord* next = RecordQueue::NextInChain(r);
        group.Add(r);
        r = next;
    }
}
} // namespace

void CRecordWorker::StopWorker(int discard)
{
    StopThread(discard);
    if (m_cut)
        return;
    // What ended threads left in their caches goes back at every stop; once
    // no worker runs, what every cache holds.
    CBlockCache::Trim(!CBlockCache::HasUsers());
}

void CRecordWorker::StopThread(int discard)
{
    if (m_stopped.load(std::memory_order_acquire))
        return;
    m_stopped.store(1, std::memory_order_release);
    // A discarding stop leaves the queue to the worker, which releases what
    // it takes from now on: only the worker takes while it runs, so that the
    // marks of its take tell the exit path the truth.
    if (discard)
        m_discard.store(1, std::memory_order_release);
    m_queue.Wake();
    m_cut = !WaitWithMessages();
    CBlockCache::RemoveUser();
}

void CRecordWorker::TrimCaches()
{
    const DWORD now = GetTickCount();
    if (now - m_lastCacheTrim < kCacheTrimMs)
        return;
    m_lastCacheTrim = now;
    CBlockCache::TrimWhileRunning();
}

LogRecord* CRecordWorker::SealForFinal()
{
    m_finalSealed.store(true, std::memory_order_seq_cst);
    return m_queue.Seal(true, &m_deliveringBytes);
}

void CRecordWorker::MarkWrittenOut(uint32_t number)
{
    if (int32_t(number - m_writeOutsDone.load(std::memory_order_relaxed)) > 0)
        m_writeOutsDone.store(number, std::memory_order_release);
}

void CRecordWorker::FinishFinal(uint32_t request)
{
    DeliverNotice(Notice::kDropped, m_dropped.exchange(0, std::memory_order_relaxed));
    // The pushes refused so far; later ones are told by the exit path, if
    // the process's end runs it.
    DeliverNotice(Notice::kRefused, m_refused.exchange(0, std::memory_order_relaxed));
    m_delivery->WriteOut();
    MarkWrittenOut(request);
}

void CRecordWorker::Run()
{
    // Once per process, before the first batch: are the processors'
    // counters, which the calls' stamps read, in step?
    CTickClock::CheckProcessors();
    m_lastCacheTrim = GetTickCount();
    CRecordReturns group;
    for (;;)
    {
        // A final request met in the last batch seals the queue: what got in
        // before the seal is delivered before the request counts as done.
        const uint32_t final = m_finalAsked;
        if (final)
            m_finalAsked = 0;
        LogRecord* r;
        if (final)
        {
            r = SealForFinal();
        }
        else
        {
            // The batch counts against the bound from its taking until it is delivered.
            r = m_queue.TakeChain(true, &m_deliveringBytes);
            if (!r && m_stopped.load(std::memory_order_acquire))
            {
                // The last look: what got in before the seal is the last batch,
                // and every later push is refused, so its call returns 0.
                r = m_queue.Seal(true, &m_deliveringBytes);
                if (!r)
                    break;
            }
        }
        if (!r)
        {
            if (final)
            {
                FinishFinal(final);
                continue;
            }
            // Quiet: what the sinks hold goes out once it has waited long
            // enough; until then the wait for records has that timeout.
            const DWORD due = m_delivery->WriteOutDue();
            const DWORD limit = WakeLimitMs();
            if (due == 0)
                m_delivery->WriteOut();
            else
                OnWake(m_queue.WaitForRecords(m_stopped, due < limit ? due : limit, WakeHandle()));
            continue;
        }
        // The batch is findable through the in-flight mark from here on, so
        // the queue may forget the turn that gave it.
        m_inFlight.store(r, std::memory_order_release);
        m_queue.EndTurn();
        while (r)
        {
            if (m_discard.load(std::memory_order_acquire))
            {
                // Nothing of the chain is the exit path's to write any more.
                m_inFlight.store(nullptr, std::memory_order_release);
                ReleaseChain(r, group);
                break;
            }
            // The exit path finds the batch's rest through the mark if this
            // thread ends: it names r already (the batch's first record, or
            // the next one stored after the delivery before).
            LogRecord* next = RecordQueue::NextInChain(r);
            if (IsWriteOutRequest(r))
            {
                const WriteOutRequest* request = AsRequest(r);
                if (request->final)
                {
                    m_finalAsked = request->number; // after the seal
                }
                else
                {
                    m_delivery->WriteOut();
                    MarkWrittenOut(request->number);
                }
            }
            else
            {
                m_delivery->Deliver(r);
            }
            m_inFlight.store(next, std::memory_order_release);
            group.Add(r);
            r = next;
        }
        m_inFlight.store(nullptr, std::memory_order_release);
        m_deliveringBytes.store(0, std::memory_order_relaxed);
        group.Flush();
        TrimCaches();
        m_delivery->BatchDelivered();
        if (final)
            FinishFinal(final);
        OnWake(false);
        // Under load the cache goes out when full, and at the latest after
        // the interval; a batch never waits for the queue to run dry.
        if (m_delivery->WriteOutDue() == 0)
            m_delivery->WriteOut();
    }
    // Drops not yet told (the last calls before the stop) are told now.
    DeliverNotice(Notice::kDropped, m_dropped.exchange(0, std::memory_order_relaxed));
}

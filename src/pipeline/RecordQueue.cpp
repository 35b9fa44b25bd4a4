#include "RecordQueue.h"
#include "CThreadBlockCache.h"
#include <intrin.h>

static_assert(std::atomic<uint64_t>::is_always_lock_free, "the head word is one atomic step");

namespace
{
// How long an idle worker keeps polling before it sleeps on the event.
const DWORD kIdlePollMs = 50;
// How long a push that lost the head word to another steps back before it
// tries again, in processor cycles: doubling from the shortest to the longest.
const uint64_t kShortestBackOff = 64;
const uint64_t kLongestBackOff = 256;
} // namespace

RecordQueue::RecordQueue()
    : m_head(0), m_sleeping(0), m_event(CreateEventW(nullptr, FALSE, FALSE, nullptr))
{
}

RecordQueue::~RecordQueue()
{
    ReleaseChain(TakeChain());
}

void RecordQueue::ReleaseChain(LogRecord* chain)
{
    while (chain)
    {
        LogRecord* next = NextInChain(chain);
        ReleaseThrough(chain);
        chain = next;
    }
}

RecordQueue::PushResult RecordQueue::PushWithin(LogRecord* record, uint32_t bytes, uint32_t limit,
                                                uint32_t* backOffs)
{
    if (!record)
        return PushResult::kQueued;
    LogRecord** link = QueueLink(record);
    // No plain read first: a read would fetch the word's line for reading and
    // the compare-and-swap fetch it again for writing (measured: two to five
    // times the cost of a push at 4 and 8 threads). A compare-and-swap with a
    // guessed or old word that fails returns the word as it is, with its line
    // in hand, and the try right after it mostly succeeds. The first guess is
    // the word this thread's last push left, kept in its own block cache (the
    // record's owner): right whenever no other push and no take came between
    // (every push of a thread logging alone while the worker is busy), where
    // an empty queue, the guess for a record that came from the heap itself,
    // is mostly wrong. Any guess is safe: the swap compares the whole word.
    CThreadBlockCache* own = *BlockOwner(record);
    uint64_t head = own ? own->PushHint() : 0;
    uint64_t backOff = kShortestBackOff;
    for (;;)
    {
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            if (RecordOf(head) == Sealed() || uint64_t(BytesOf(head)) + bytes > limit)
            {
                // Refused only on the word as it is now, not on an old one.
                head = m_head.load(std::memory_order_acquire);
                if (RecordOf(head) == Sealed())
                    return PushResult::kSealed;
                if (uint64_t(BytesOf(head)) + bytes > limit)
                    return PushResult::kFull;
            }
            *link = RecordOf(head);
            const uint64_t word = Pack(record, BytesOf(head) + bytes);
            if (m_head.compare_exchange_strong(head, word, std::memory_order_seq_cst,
                                               std::memory_order_relaxed))
            {
                if (own)
                    own->SetPushHint(word);
                return Queued();
            }
        }
        // Other pushes won the word twice: a thread that steps back a while
        // lets them finish instead of taking the line from them again. The
        // word it holds is old by then; the next try fetches it anew.
        if (backOffs)
            ++*backOffs;
        const uint64_t start = __rdtsc();
        for (uint64_t now = start; now - start < backOff; now = __rdtsc())
            YieldProcessor(); // a clock that steps back ends the wait (unsigned difference)
        if (backOff < kLongestBackOff)
            backOff *= 2;
    }
}

RecordQueue::PushResult RecordQueue::Queued()
{
    // The worker raises its flag before its last look at the queue, and the
    // push reads the flag after the record is in: one of the two sees the other.
    if (m_sleeping.load(std::memory_order_seq_cst) && m_sleeping.exchange(0))
        SetEvent(m_event.Get());
    return PushResult::kQueued;
}

LogRecord* RecordQueue::TakeChain(bool marks, std::atomic<uint32_t>* counted)
{
    uint64_t head = m_head.load(std::memory_order_relaxed);
    bool marked = false;
    do
    {
        LogRecord* newest = RecordOf(head);
        if (!newest || newest == Sealed())
        {
            if (marked)
                m_marks.Clear(); // no take happened: the marks name nothing
            return nullptr;
        }
        // Counted by the taker before the queue lets go of them: for a moment
        // they count twice, never not at all.
        if (counted)
            counted->store(BytesOf(head), std::memory_order_relaxed);
        if (marks)
        {
            m_marks.MarkTake(newest);
            marked = true;
        }
    } while (!m_head.compare_exchange_weak(head, 0, std::memory_order_acq_rel,
                                           std::memory_order_relaxed));
    return Turned(RecordOf(head), marks);
}

LogRecord* RecordQueue::Turned(LogRecord* newestFirst, bool marks)
{
    if (!marks)
        return CTakeMarks::Reverse(newestFirst, nullptr);
    CTakeMarks::ReachStopPoint(kStopAfterTake);
    return m_marks.TurnRound(newestFirst);
}

LogRecord* RecordQueue::Seal(bool marks, std::atomic<uint32_t>* counted)
{
    // As TakeChain: what the word holds is counted, and marked, before the
    // compare-and-swap that takes it and seals the queue.
    uint64_t head = m_head.load(std::memory_order_relaxed);
    do
    {
        if (counted)
            counted->store(BytesOf(head), std::memory_order_relaxed);
        if (marks)
            m_marks.MarkTake(RecordOf(head) == Sealed() ? nullptr : RecordOf(head));
    } while (!m_head.compare_exchange_weak(head, Pack(Sealed(), 0), std::memory_order_acq_rel,
                                           std::memory_order_relaxed));
    const bool sealed = RecordOf(head) == Sealed();
    if (counted)
        counted->store(sealed ? 0 : BytesOf(head), std::memory_order_relaxed);
    if (sealed)
    {
        if (marks)
            CTakeMarks::ReachStopPoint(kStopAfterTake);
        return nullptr;
    }
    return Turned(RecordOf(head), marks);
}

void RecordQueue::Unseal()
{
    uint64_t sealed = Pack(Sealed(), 0);
    m_head.compare_exchange_strong(sealed, 0, std::memory_order_release);
}

bool RecordQueue::StillQueued(const void* queue, const LogRecord* record)
{
    const RecordQueue* q = static_cast<const RecordQueue*>(queue);
    for (LogRecord* r = RecordOf(q->m_head.load(std::memory_order_acquire)); r && r != Sealed();
         r = NextInChain(r))
        if (r == record)
            return true;
    return false;
}

LogRecord* RecordQueue::TurnLeftBehind()
{
    return m_marks.LeftBehind(&RecordQueue::StillQueued, this);
}

bool RecordQueue::WaitForRecords(const std::atomic<LONG>& stop, DWORD timeoutMs, HANDLE watch)
{
    const DWORD start = GetTickCount();
    for (;;)
    {
        if (!Empty() || stop.load(std::memory_order_acquire))
            return false;
        const DWORD waited = GetTickCount() - start;
        if (timeoutMs != INFINITE && waited >= timeoutMs)
            return false;
        if (waited >= kIdlePollMs)
            break;
        Sleep(1);
    }
    m_sleeping.store(1, std::memory_order_seq_cst);
    if (!Empty() || stop.load(std::memory_order_seq_cst))
    {
        m_sleeping.store(0, std::memory_order_relaxed);
        return false;
    }
    DWORD sleepMs = INFINITE;
    if (timeoutMs != INFINITE)
    {
        const DWORD waited = GetTickCount() - start;
        sleepMs = waited < timeoutMs ? timeoutMs - waited : 0;
    }
    const HANDLE handles[2] = {m_event.Get(), watch};
    const DWORD r = WaitForMultipleObjects(watch ? 2 : 1, handles, FALSE, sleepMs);
    if (r != WAIT_OBJECT_0 && r != WAIT_OBJECT_0 + 1 && r != WAIT_TIMEOUT)
        Sleep(1); // a failed wait counts as a pass without records
    // A push that saw the flag after a timeout sets the event for nothing:
    // the next sleep then returns at once and finds the queue as it is.
    m_sleeping.store(0, std::memory_order_relaxed);
    return r == WAIT_OBJECT_0 + 1;
}

void RecordQueue::Wake()
{
    m_sleeping.store(0, std::memory_order_seq_cst);
    SetEvent(m_event.Get());
}

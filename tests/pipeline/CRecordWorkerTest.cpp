#include "TestRecords.h"
#include "CLocks.h"
#include "CStopPoint.h"
#include "CRecordWorker.h"
#include "HeapCheck.h"
#include "RecordHeap.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace pipeline_test;

namespace
{

// Takes every queued record, oldest first, into batch (appended); returns how many.
size_t TakeAll(RecordQueue& queue, std::vector<LogRecord*>& batch)
{
    size_t n = 0;
    for (LogRecord* r = queue.TakeChain(); r; r = RecordQueue::NextInChain(r), ++n)
        batch.push_back(r);
    return n;
}

class RecordingWorker : public CRecordWorker, public IRecordDelivery
{
public:
    RecordingWorker() { UseDelivery(this); }
    ~RecordingWorker() override { StopWorker(1); }
    std::vector<std::string> Delivered()
    {
        CLocks hold(m_lock);
        return m_delivered;
    }
    // Makes every delivery slow, so that a queue builds up behind it.
    DWORD delayMs = 0;
    // Called inside the first delivery, on the worker thread.
    std::function<void()> onFirst;

protected:
    void Deliver(LogRecord* r) override
    {
        if (onFirst)
        {
            auto f = std::move(onFirst);
            onFirst = nullptr;
            f();
        }
        if (delayMs)
            Sleep(delayMs);
        {
            CLocks hold(m_lock);
            m_delivered.push_back(r->payload);
        }
    }
    void BatchDelivered() override {}
    DWORD WriteOutDue() override { return INFINITE; }
    void WriteOut() override {}

private:
    CSimpleLock m_lock;
    std::vector<std::string> m_delivered;
};

// A worker whose sink holds what it was given until WriteOut, and wants it
// written intervalMs after the first record it holds: it records how many
// records each write-out covered and when it came.
class HoldingWorker : public RecordingWorker
{
public:
    DWORD intervalMs = INFINITE;
    std::vector<size_t> writeOuts;   // records delivered at each write-out with something held
    std::vector<DWORD> writeOutAges; // how long the first held record had waited
    std::atomic<int> heldNow{0};
    std::atomic<int> done{0}; // write-outs so far

protected:
    void Deliver(LogRecord* r) override
    {
        RecordingWorker::Deliver(r);
        if (heldNow++ == 0)
            m_heldSince = GetTickCount();
    }
    DWORD WriteOutDue() override
    {
        if (!heldNow || intervalMs == INFINITE)
            return INFINITE;
        const DWORD waited = GetTickCount() - m_heldSince;
        return waited >= intervalMs ? 0 : intervalMs - waited;
    }
    void WriteOut() override
    {
        if (!heldNow)
            return;
        writeOuts.push_back(Delivered().size());
        writeOutAges.push_back(GetTickCount() - m_heldSince);
        heldNow = 0;
        ++done;
    }

private:
    DWORD m_heldSince = 0;
};
} // namespace

// Proves: a quiet worker whose sink holds records wakes by itself and writes
// them out once the first has waited the interval, without any further record
// or stop; with nothing held it waits without a timeout.
TEST(CRecordWorker, QuietWorkerWritesOutWhenTheIntervalHasPassed)
{
    HoldingWorker w;
    w.intervalMs = 100;
    ASSERT_EQ(1, w.StartWorker());
    w.Push(Text("one"));
    w.Push(Text("two"));
    for (int i = 0; i < 5000 && w.done < 1; ++i)
        Sleep(1);
    EXPECT_EQ(1, w.done.load()) << "never written out";
    w.StopWorker(0);
    ASSERT_EQ(1u, w.writeOuts.size());
    EXPECT_EQ(2u, w.writeOuts[0]);
    EXPECT_GE(w.writeOutAges[0], 90u);
}

// Proves: a write-out request from several threads returns 1 only after
// everything each thread queued before it was delivered and written out; the
// requests themselves are never delivered as records; on the worker thread
// and on a stopped worker the request is refused at once.
TEST(CRecordWorker, WriteOutRequestCoversEverythingQueuedBeforeIt)
{
    HoldingWorker w;
    EXPECT_EQ(0, w.WriteOutAndWait(100)) << "not running";
    std::atomic<int> fromWorker{-1};
    w.onFirst = [&] { fromWorker = w.WriteOutAndWait(5000); };
    ASSERT_EQ(1, w.StartWorker());
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 50; ++i)
                    w.Push(Text(std::to_string(t) + ":" + std::to_string(i)));
                const std::string last = std::to_string(t) + ":49";
                if (w.WriteOutAndWait(10000) != 1)
                    ++failures;
                const std::vector<std::string> seen = w.Delivered();
                if (std::find(seen.begin(), seen.end(), last) == seen.end())
                    ++failures;
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, w.heldNow.load()) << "delivered but not written out";
    w.StopWorker(0);
    EXPECT_EQ(0, fromWorker.load());
    ASSERT_FALSE(w.writeOuts.empty());
    EXPECT_EQ(200u, w.writeOuts.back());
    EXPECT_EQ(200u, w.Delivered().size());
    EXPECT_EQ(0, w.WriteOutAndWait(100)) << "stopped";
}

TEST(CRecordWorker, DrainingStopDeliversEveryRecordInPushOrderPerThread)
{
    RecordingWorker w;
    ASSERT_EQ(1, w.StartWorker());
    const int kThreads = 4, kEach = 100;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back(
            [&w, t]
            {
                for (int i = 0; i < kEach; ++i)
                {
                    w.Push(Text(std::to_string(t) + ":" + std::to_string(i)));
                }
            });
    for (auto& p : producers)
        p.join();
    w.StopWorker(0);
    EXPECT_FALSE(w.IsRunning());

    std::vector<int> next(kThreads, 0);
    auto got = w.Delivered();
    ASSERT_EQ(size_t(kThreads * kEach), got.size());
    for (const std::string& s : got)
    {
        int t = 0, i = 0;
        ASSERT_EQ(2, sscanf(s.c_str(), "%d:%d", &t, &i));
        EXPECT_EQ(next[t], i) << "thread " << t << " out of order";
        next[t] = i + 1;
    }
}

TEST(CRecordWorker, DiscardingStopReturnsPromptlyAndDeliversAlmostNothing)
{
    RecordingWorker w;
    w.delayMs = 20;
    ASSERT_EQ(1, w.StartWorker());
    for (int i = 0; i < 1000; ++i)
    {
        w.Push(Text("r" + std::to_string(i)));
    }
    const DWORD start = GetTickCount();
    w.StopWorker(1);
    const DWORD took = GetTickCount() - start;
    // At most the record under way finishes; the rest are released undelivered.
    EXPECT_LE(w.Delivered().size(), 2u);
    EXPECT_LT(took, 1000u);
}

TEST(CRecordWorker, SecondStopDoesNothingAndRestartDeliversAgain)
{
    RecordingWorker w;
    ASSERT_EQ(1, w.StartWorker());
    w.StopWorker(1);
    w.StopWorker(0);
    w.StopWorker(1);
    ASSERT_EQ(1, w.StartWorker());
    EXPECT_TRUE(w.IsRunning());
    w.Push(Text("again"));
    w.StopWorker(0);
    EXPECT_EQ(std::vector<std::string>{"again"}, w.Delivered());
}

TEST(CRecordWorker, RecordsPushedDuringDeliveryFollowTheBatch)
{
    RecordingWorker w;
    w.onFirst = [&w]
    {
        for (int i = 0; i < 5; ++i)
            w.Push(Text("late" + std::to_string(i)));
    };
    ASSERT_EQ(1, w.StartWorker());
    for (int i = 0; i < 3; ++i)
        w.Push(Text("early" + std::to_string(i)));
    w.StopWorker(0);
    std::vector<std::string> want = {"early0", "early1", "early2", "late0",
                                     "late1",  "late2",  "late3",  "late4"};
    EXPECT_EQ(want, w.Delivered());
}

TEST(CRecordWorker, WakesFromDeepSleepAfterLongIdle)
{
    RecordingWorker w;
    ASSERT_EQ(1, w.StartWorker());
    Sleep(150); // past the idle poll: the worker sleeps on the event
    w.Push(Text("after idle"));
    for (int i = 0; i < 2000 && w.Delivered().empty(); ++i)
        Sleep(1);
    EXPECT_EQ(std::vector<std::string>{"after idle"}, w.Delivered());
    w.StopWorker(0);
}

TEST(RecordQueue, NullPushIsIgnoredAndTakeAllEmptiesTheQueue)
{
    RecordQueue q;
    ASSERT_TRUE(q.IsValid());
    EXPECT_TRUE(q.Push(nullptr));
    EXPECT_TRUE(q.Empty());
    EXPECT_TRUE(q.Push(Text("a")));
    EXPECT_TRUE(q.Push(Text("b")));
    std::vector<LogRecord*> batch;
    ASSERT_EQ(2u, TakeAll(q, batch));
    EXPECT_STREQ("a", batch[0]->payload);
    EXPECT_STREQ("b", batch[1]->payload);
    EXPECT_TRUE(q.Empty());
    for (LogRecord* r : batch)
        ReleaseThrough(r);
    batch.clear();
    EXPECT_EQ(0u, TakeAll(q, batch));
}

namespace
{
struct TakerCase
{
    const char* name;
    int point;
    bool seal; // the worker's last take, which also seals the queue
};
} // namespace

class TakerEnded : public ::testing::TestWithParam<TakerCase>
{
};

// Proves: a worker ended right before or right after it takes the queue (with
// marks, or sealing it) leaves every record findable exactly once and in
// order: through the turn it left behind once the take happened, through a
// take of the queue when it did not.
TEST_P(TakerEnded, LeavesEveryRecordOnce)
{
    const TakerCase& c = GetParam();
    RecordQueue q;
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(q.Push(Text(std::to_string(i))));
    struct Taker
    {
        RecordQueue* queue;
        bool seal;
        static DWORD WINAPI Run(void* p)
        {
            const Taker* t = static_cast<const Taker*>(p);
            (void)(t->seal ? t->queue->Seal(true) : t->queue->TakeChain(true));
            return 0;
        }
    } job{&q, c.seal};
    CStopPoint stop(c.point, &RecordQueue::SetStopHook);
    ASSERT_TRUE(stop.RunAndEnd(&Taker::Run, &job)) << "the stop point was not reached";

    std::vector<LogRecord*> found;
    for (LogRecord* r = q.TurnLeftBehind(); r; r = RecordQueue::NextInChain(r))
        found.push_back(r);
    TakeAll(q, found);
    std::vector<std::string> texts;
    for (LogRecord* r : found)
    {
        texts.push_back(r->payload);
        ReleaseThrough(r);
    }
    EXPECT_EQ((std::vector<std::string>{"0", "1", "2", "3"}), texts);
}

INSTANTIATE_TEST_SUITE_P(
    Points, TakerEnded,
    ::testing::Values(TakerCase{"BeforeTheTake", RecordQueue::kStopBeforeTake, false},
                      TakerCase{"AfterTheTake", RecordQueue::kStopAfterTake, false},
                      TakerCase{"BeforeTheSealingTake", RecordQueue::kStopBeforeTake, true},
                      TakerCase{"AfterTheSealingTake", RecordQueue::kStopAfterTake, true},
                      TakerCase{"InTheTurn", RecordQueue::kStopInTurn, false},
                      TakerCase{"InTheSealingTurn", RecordQueue::kStopInTurn, true}),
    [](const ::testing::TestParamInfo<TakerCase>& i) { return std::string(i.param.name); });

// Proves: sealing takes what is queued, oldest first, and from then on a push
// is refused (the record stays the caller's) and nothing can be taken, until
// the queue is unsealed.
TEST(RecordQueue, SealTakesWhatIsQueuedAndRefusesLaterPushesUntilUnsealed)
{
    RecordQueue q;
    ASSERT_TRUE(q.Push(Text("a")));
    ASSERT_TRUE(q.Push(Text("b")));
    LogRecord* chain = q.Seal();
    ASSERT_NE(nullptr, chain);
    EXPECT_STREQ("a", chain->payload);
    ASSERT_NE(nullptr, RecordQueue::NextInChain(chain));
    EXPECT_STREQ("b", RecordQueue::NextInChain(chain)->payload);
    RecordQueue::ReleaseChain(chain);

    LogRecord* late = Text("late");
    EXPECT_FALSE(q.Push(late));
    EXPECT_TRUE(q.Empty());
    EXPECT_EQ(nullptr, q.TakeChain());
    EXPECT_EQ(nullptr, q.Seal());
    q.Unseal();
    ASSERT_TRUE(q.Push(late));
    LogRecord* again = q.TakeChain();
    EXPECT_EQ(late, again);
    RecordQueue::ReleaseChain(again);
}

// Proves: a push within a limit counts its bytes with the ones queued and is
// refused (the record stays the caller's) only when the sum would pass the
// limit; taking the queue hands its count to the taker and starts it at zero,
// and a sealed queue says so rather than full.
TEST(RecordQueue, PushWithinALimitCountsAndRefusesOnlyPastIt)
{
    RecordQueue q;
    ASSERT_EQ(RecordQueue::PushResult::kQueued, q.PushWithin(Text("a"), 60, 100));
    ASSERT_EQ(RecordQueue::PushResult::kQueued, q.PushWithin(Text("b"), 40, 100));
    EXPECT_EQ(100u, q.QueuedBytes());
    LogRecord* over = Text("c");
    EXPECT_EQ(RecordQueue::PushResult::kFull, q.PushWithin(over, 1, 100));
    EXPECT_EQ(100u, q.QueuedBytes());
    std::atomic<uint32_t> counted(0);
    LogRecord* chain = q.TakeChain(true, &counted);
    q.EndTurn();
    EXPECT_EQ(100u, counted.load());
    EXPECT_EQ(0u, q.QueuedBytes());
    RecordQueue::ReleaseChain(chain);
    ASSERT_EQ(RecordQueue::PushResult::kQueued, q.PushWithin(over, 1, 100));
    RecordQueue::ReleaseChain(q.Seal());
    LogRecord* late = Text("late");
    EXPECT_EQ(RecordQueue::PushResult::kSealed, q.PushWithin(late, 0, 100));
    ReleaseRecord(late);
}

// Proves: a push's first guess at the head word (the word the thread's last
// push left) is only a guess: a guess taken from another queue, one the
// worker's take made old, or one naming the very block being pushed again
// (a delivered record's block comes back to its thread's cache and serves the
// next record) still links every record once, in order, and counts its bytes
// in its own queue.
TEST(RecordQueue, APushWhoseGuessIsOldOrAnotherQueuesLinksAndCountsRightly)
{
    RecordQueue first, second;
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_EQ(RecordQueue::PushResult::kQueued,
                  first.PushWithin(Text("f" + std::to_string(i)), 10, 2000));
        ASSERT_EQ(RecordQueue::PushResult::kQueued,
                  second.PushWithin(Text("s" + std::to_string(i)), 20, 2000));
    }
    EXPECT_EQ(1000u, first.QueuedBytes());
    EXPECT_EQ(2000u, second.QueuedBytes());
    for (RecordQueue* q : {&first, &second})
    {
        std::vector<LogRecord*> batch;
        ASSERT_EQ(100u, TakeAll(*q, batch));
        for (size_t i = 0; i < batch.size(); ++i)
        {
            EXPECT_EQ((q == &first ? "f" : "s") + std::to_string(i), batch[i]->payload);
            ReleaseThrough(batch[i]);
        }
    }
    for (int i = 0; i < 50; ++i)
    {
        ASSERT_EQ(RecordQueue::PushResult::kQueued, first.PushWithin(Text("again"), 10, 10));
        LogRecord* chain = first.TakeChain();
        ASSERT_NE(nullptr, chain);
        EXPECT_EQ(nullptr, RecordQueue::NextInChain(chain));
        RecordQueue::ReleaseChain(chain);
    }
    EXPECT_EQ(0u, first.QueuedBytes());
}

TEST(RecordQueue, RecordsOfEveryPayloadLengthLinkWithoutTouchingTheirNeighbours)
{
    // The queue links records through a word behind each block; a word placed
    // wrongly for some payload length would overwrite the next heap chunk.
    RecordQueue q;
    std::vector<std::string> texts;
    for (int n = 0; n < 24; ++n)
        texts.push_back(std::string(size_t(n), char('a' + n)));
    for (int round = 0; round < 50; ++round)
        for (const std::string& t : texts)
            ASSERT_TRUE(q.Push(Text(t)));
    ASSERT_TRUE(dlheap_check(nullptr));
    std::vector<LogRecord*> batch;
    ASSERT_EQ(texts.size() * 50, TakeAll(q, batch));
    for (size_t i = 0; i < batch.size(); ++i)
    {
        EXPECT_EQ(texts[i % texts.size()], batch[i]->payload);
        EXPECT_EQ(0, memcmp(batch[i]->payload + batch[i]->payloadLength, "\0\0\0\0", 4));
        ReleaseThrough(batch[i]);
    }
    EXPECT_TRUE(dlheap_check(nullptr));
}

namespace
{
size_t HeapInUse()
{
    DlHeapStats s{};
    EXPECT_TRUE(dlheap_check(&s));
    return s.inUseBytes;
}

void WaitDelivered(RecordingWorker& w, size_t n)
{
    for (int i = 0; i < 10000 && w.Delivered().size() < n; ++i)
        Sleep(1);
    ASSERT_EQ(n, w.Delivered().size());
}
} // namespace

// Proves: threads whose records come back to their caches, some before and
// some after the threads have ended, leave nothing in the heap once any other
// worker stops, while the worker that delivered them still runs.
TEST(CRecordWorker, AStopGivesBackWhatEndedThreadsLeftWhileAnotherWorkerRuns)
{
    const size_t base = HeapInUse();
    RecordingWorker delivering, other;
    ASSERT_EQ(1, delivering.StartWorker());
    ASSERT_EQ(1, other.StartWorker());
    const int kThreads = 4, kEach = 250;
    std::atomic<int> firstHalfOut(0);
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 2 * kEach; ++i)
                {
                    delivering.Push(
                        Text(std::to_string(t) + "/" + std::string(size_t(i % 90), 'x')));
                    if (i + 1 == kEach)
                    {
                        // Their blocks are back in this thread's cache before it goes on.
                        ++firstHalfOut;
                        while (delivering.Delivered().size() < size_t(firstHalfOut.load()) * kEach)
                            Sleep(1);
                    }
                }
            });
    for (auto& p : producers)
        p.join();
    WaitDelivered(delivering, size_t(2 * kThreads * kEach));
    other.StopWorker(0);
    EXPECT_TRUE(delivering.IsRunning());
    EXPECT_EQ(base, HeapInUse());
    delivering.StopWorker(0);
    EXPECT_EQ(base, HeapInUse());
}

// Proves: when the last worker stops, the caches of threads that are still
// alive go back too: a thread that logged and goes on living holds nothing.
TEST(CRecordWorker, TheLastStopGivesBackTheCachesOfLiveThreads)
{
    const size_t base = HeapInUse();
    RecordingWorker w;
    ASSERT_EQ(1, w.StartWorker());
    for (int i = 0; i < 500; ++i)
        w.Push(Text("kept by this thread's cache " + std::to_string(i)));
    WaitDelivered(w, 500);
    EXPECT_GT(HeapInUse(), base);
    w.StopWorker(0);
    EXPECT_EQ(base, HeapInUse());
    // And the thread is served again afterwards.
    ASSERT_EQ(1, w.StartWorker());
    w.Push(Text("again"));
    w.StopWorker(0);
    EXPECT_EQ(base, HeapInUse());
}

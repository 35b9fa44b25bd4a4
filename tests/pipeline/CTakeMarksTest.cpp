#include "TestRecords.h"
#include "CStopPoint.h"
#include "CTakeMarks.h"
#include "RecordHeap.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace pipeline_test;

namespace
{

// A chain as a queue holds it: newest first, linked through QueueLink.
LogRecord* NewestFirst(int count)
{
    LogRecord* head = nullptr;
    for (int i = 0; i < count; ++i)
    {
        LogRecord* r = Text(std::to_string(i));
        *QueueLink(r) = head;
        head = r;
    }
    return head;
}

std::vector<std::string> TextsAndRelease(LogRecord* chain)
{
    std::vector<std::string> texts;
    while (chain)
    {
        LogRecord* next = *QueueLink(chain);
        texts.push_back(chain->payload);
        ReleaseThrough(chain);
        chain = next;
    }
    return texts;
}

bool NeverQueued(const void*, const LogRecord*)
{
    return false;
}

struct Turner
{
    CTakeMarks* marks;
    LogRecord* chain;
    static DWORD WINAPI Run(void* p)
    {
        Turner* t = static_cast<Turner*>(p);
        t->marks->MarkTake(t->chain);
        (void)t->marks->TurnRound(t->chain);
        return 0;
    }
};
} // namespace

class TurnEnded : public ::testing::TestWithParam<int>
{
};

// Proves: a taker ended in the middle of turning its chain round, after any
// record's link was turned and before it counted as turned, leaves marks from
// which the exit path gets every record once, oldest first; the marks name
// nothing afterwards.
TEST_P(TurnEnded, LeavesEveryRecordOnceInOrder)
{
    CTakeMarks marks;
    Turner job{&marks, NewestFirst(5)};
    CStopPoint stop(CTakeMarks::kStopInTurn, &CTakeMarks::SetStopHook, GetParam());
    ASSERT_TRUE(stop.RunAndEnd(&Turner::Run, &job)) << "the stop point was not reached";
    EXPECT_EQ((std::vector<std::string>{"0", "1", "2", "3", "4"}),
              TextsAndRelease(marks.LeftBehind(&NeverQueued, nullptr)));
    EXPECT_EQ(nullptr, marks.LeftBehind(&NeverQueued, nullptr));
}

INSTANTIATE_TEST_SUITE_P(Steps, TurnEnded, ::testing::Values(1, 2, 3, 4, 5));

// Proves: marks whose take did not happen (the records still queued) give
// nothing, so the records are taken from the queue once; marks of a take that
// happened and was turned whole give the chain; cleared marks give nothing.
TEST(TakeMarks, GiveATakeOnlyWhenItHappened)
{
    CTakeMarks marks;
    LogRecord* chain = NewestFirst(3);
    marks.MarkTake(chain);
    EXPECT_EQ(nullptr, marks.LeftBehind([](const void*, const LogRecord*) { return true; },
                                        nullptr));
    marks.MarkTake(chain);
    LogRecord* turned = marks.TurnRound(chain);
    EXPECT_EQ((std::vector<std::string>{"0", "1", "2"}),
              TextsAndRelease(marks.LeftBehind(&NeverQueued, nullptr)));
    (void)turned;
    marks.MarkTake(nullptr);
    marks.Clear();
    EXPECT_EQ(nullptr, marks.LeftBehind(&NeverQueued, nullptr));
}

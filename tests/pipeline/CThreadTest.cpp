#include "CThread.h"
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

namespace
{
class CountingThread : public CThread
{
public:
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    void Run() override
    {
        ++runs;
        while (!release.load())
            Sleep(1);
    }
};

class QuickThread : public CThread
{
public:
    std::atomic<int> runs{0};
    void Run() override { ++runs; }
};
} // namespace

TEST(CThread, StartOnRunningThreadStartsNothing)
{
    CountingThread t;
    ASSERT_EQ(1, t.Start());
    EXPECT_EQ(1, t.Start());
    EXPECT_NE(0u, t.ThreadId());
    t.release = true;
    t.WaitWithMessages();
    EXPECT_EQ(1, t.runs.load());
    EXPECT_EQ(0u, t.ThreadId());
    EXPECT_FALSE(t.HasThread());
}

TEST(CThread, WaitWithoutThreadReturnsAtOnce)
{
    // Without a thread there is nothing to wait for: the wait neither blocks
    // (a hang shows as the watch below running out) nor takes the caller's
    // messages, and the object starts a thread as usual afterwards.
    QuickThread t;
    std::atomic<int> messageLeft{-1};
    std::thread waiter(
        [&]
        {
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE); // gives the thread its queue
            PostThreadMessageW(GetCurrentThreadId(), WM_USER + 9, 0, 0);
            t.WaitWithMessages();
            messageLeft = PeekMessageW(&msg, nullptr, WM_USER + 9, WM_USER + 9, PM_REMOVE) ? 1 : 0;
        });
    for (int i = 0; i < 10000 && messageLeft.load() < 0; ++i)
        Sleep(1);
    ASSERT_GE(messageLeft.load(), 0) << "the wait without a thread blocked";
    waiter.join();
    EXPECT_EQ(1, messageLeft.load());
    EXPECT_EQ(0, t.runs.load());
    EXPECT_EQ(0u, t.ThreadId());
    ASSERT_EQ(1, t.Start());
    t.WaitWithMessages();
    EXPECT_EQ(1, t.runs.load());
}

TEST(CThread, StartAfterThreadEndedOnItsOwnCreatesNewThread)
{
    QuickThread t;
    for (int i = 1; i <= 50; ++i)
    {
        ASSERT_EQ(1, t.Start());
        // The thread gives its handle up when Run returns.
        for (int spin = 0; spin < 5000 && t.HasThread(); ++spin)
            Sleep(0);
        EXPECT_EQ(i, t.runs.load());
    }
    t.WaitWithMessages();
}

TEST(CThread, WaitReturnsOnlyOnceTheThreadHasEndedAlsoWhenRunReturnedFirst)
{
    // A stopper that comes when Run has returned already must still wait for
    // the thread's end (outside the loader lock): until then the thread runs
    // the library's code, and a host may unload the library as soon as the
    // stop returns, expecting it gone.
    for (int i = 0; i < 100; ++i)
    {
        CountingThread t;
        ASSERT_EQ(1, t.Start());
        HANDLE own = OpenThread(SYNCHRONIZE, FALSE, t.ThreadId());
        ASSERT_NE(nullptr, own);
        t.release = true;
        while (t.HasThread()) // until Run has returned
            Sleep(0);
        EXPECT_TRUE(t.WaitWithMessages());
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(own, 0)) << "round " << i;
        CloseHandle(own);
    }
}

TEST(CThread, HandleClosedOnceWhetherStopperOrThreadGivesItUp)
{
    // Races the thread's own give-up with a waiting stopper; a handle closed
    // twice or waited on after closing shows as a hang or a growing count.
    DWORD before = 0, after = 0;
    GetProcessHandleCount(GetCurrentProcess(), &before);
    for (int i = 0; i < 300; ++i)
    {
        QuickThread t;
        ASSERT_EQ(1, t.Start());
        if (i % 2)
            Sleep(0);
        t.WaitWithMessages();
        EXPECT_FALSE(t.HasThread());
    }
    GetProcessHandleCount(GetCurrentProcess(), &after);
    EXPECT_LE(after, before + 5);
}

namespace
{
LRESULT CALLBACK CountingProc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_USER + 7)
    {
        ++*reinterpret_cast<int*>(GetWindowLongPtrW(w, GWLP_USERDATA));
        return 0;
    }
    return DefWindowProcW(w, msg, wp, lp);
}

class PostingThread : public CThread
{
public:
    HWND target = nullptr;
    void Run() override
    {
        // Sent (not posted): the stopper must dispatch it while it waits, or
        // this thread never ends.
        SendMessageW(target, WM_USER + 7, 0, 0);
    }
};
} // namespace

TEST(CThread, StopperDispatchesMessagesWhileItWaits)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = CountingProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TavroThreadTest";
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             wc.hInstance, nullptr);
    ASSERT_NE(nullptr, w);
    int count = 0;
    SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&count));
    PostingThread t;
    t.target = w;
    ASSERT_EQ(1, t.Start());
    t.WaitWithMessages();
    EXPECT_EQ(1, count);
    DestroyWindow(w);
}

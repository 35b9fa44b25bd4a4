// The heap's recursive spin lock: its owner may take it again, and it keeps other threads out
// until the last release.
#include "CHeapSpinLock.h"
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>

namespace
{
CHeapSpinLock g_lock; // zero-filled static: a free lock without any constructor
}

TEST(HeapSpinLock, OwnerMayTakeItAgainAndOthersWaitForTheLastRelease)
{
    g_lock.Acquire();
    g_lock.Acquire();
    EXPECT_TRUE(g_lock.HeldByCaller());
    std::atomic<bool> entered{false};
    std::thread other(
        [&]
        {
            CHeapSpinLock::CHold hold(g_lock);
            entered = true;
        });
    g_lock.Release();
    Sleep(100);
    EXPECT_FALSE(entered.load()) << "one release of two must keep the lock";
    EXPECT_TRUE(g_lock.HeldByCaller());
    g_lock.Release();
    other.join();
    EXPECT_TRUE(entered.load());
    EXPECT_FALSE(g_lock.HeldByCaller());
}

// Proves: TryAcquire takes a free lock and the owner's own again, and gives up
// at once on a lock that a thread kept when it ended (the exit path's case:
// that lock is never let go).
TEST(HeapSpinLock, TryAcquireGivesUpOnALockWhoseHolderHasEnded)
{
    CHeapSpinLock lock{};
    EXPECT_TRUE(lock.TryAcquire(1));
    EXPECT_TRUE(lock.TryAcquire(1));
    lock.Release();
    lock.Release();
    EXPECT_FALSE(lock.HeldByCaller());
    std::thread([&] { lock.Acquire(); }).join(); // ends holding it
    const DWORD start = GetTickCount();
    EXPECT_FALSE(lock.TryAcquire(1));
    EXPECT_FALSE(lock.TryAcquire(100));
    EXPECT_LT(GetTickCount() - start, 5000u);
    lock.Clear();
    EXPECT_TRUE(lock.TryAcquire(1));
    lock.Release();
}

TEST(HeapSpinLock, SerialisesThreads)
{
    long counter = 0;
    constexpr int kThreads = 8;
    constexpr int kRounds = 100000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < kRounds; ++i)
                {
                    CHeapSpinLock::CHold hold(g_lock);
                    const long seen = counter;
                    if ((i & 15) == 0)
                    {
                        CHeapSpinLock::CHold again(g_lock);
                        counter = seen + 1;
                    }
                    else
                        counter = seen + 1;
                }
            });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter, long(kThreads) * kRounds);
    EXPECT_FALSE(g_lock.HeldByCaller());
}

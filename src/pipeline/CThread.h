// CThread owns at most one thread that runs its Run, and that thread's handle.
// Start and WaitWithMessages are called by one controlling thread at a time;
// the ending thread and a waiting stopper hand the handle over through one
// atomic exchange, so it is closed exactly once and never under a pending wait.
#pragma once
#include "IRunner.h"
#include <windows.h>
#include <atomic>

class CThread : public IRunner
{
public:
    CThread();
    ~CThread() override;
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // 1 when a thread runs Run (also when one already ran), 0 when none could
    // be started. Returns once the new thread has begun.
    [[nodiscard]] int Start();
    // Waits until the thread has ended, dispatching the calling thread's
    // window messages meanwhile.
    void WaitWithMessages();
    void Run() override {}

    DWORD ThreadId() const { return m_threadId.load(std::memory_order_acquire); }
    bool HasThread() const { return m_thread.load(std::memory_order_acquire) != nullptr; }

private:
    static unsigned __stdcall ThreadProc(void* arg);

    std::atomic<HANDLE> m_thread;
    std::atomic<DWORD> m_threadId;
};

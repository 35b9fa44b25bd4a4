// CThread owns at most one thread that runs its Run, that thread's handle and
// the event that says its Run has returned. Start, WaitWithMessages and the
// destructor are called by one controlling thread at a time, and only they
// touch the handles: each is closed exactly once, never under a pending wait.
// The thread itself only says, through an atomic flag and the event, that its
// Run has returned; it holds a reference on the module that holds its code
// until its very end, so that a stopper need not wait for that end.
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

    // 1 when a thread runs Run (also when one was running already), 0 when
    // none could be started. A thread whose Run has returned on its own is
    // waited for (it is at its end) and replaced. Returns once the new thread
    // has begun.
    [[nodiscard]] int Start();
    // Waits until the thread has ended (also when its Run returned on its own
    // before), dispatching the calling thread's window messages meanwhile;
    // then closes the handles. When the caller holds the loader lock (a DLL's
    // detach), it waits only until Run has returned: the thread's own end
    // needs that lock, and its reference on the module keeps the code there
    // until then. Returns at once too when the thread ended in the middle of
    // Run (TerminateThread, the process's end). True when Run returned or
    // there was no thread; false when the thread ended in the middle of Run,
    // leaving whatever Run was doing part way.
    bool WaitWithMessages();
    void Run() override {}

    DWORD ThreadId() const { return m_threadId.load(std::memory_order_acquire); }
    // True while a thread runs Run: started, and Run has not returned.
    bool HasThread() const
    {
        return m_thread.load(std::memory_order_acquire) != nullptr &&
               !m_runEnded.load(std::memory_order_acquire);
    }

private:
    static unsigned __stdcall ThreadProc(void* arg);

    std::atomic<HANDLE> m_thread;   // the controlling thread's alone
    std::atomic<HANDLE> m_returned; // set by the thread when its Run returns; the controller's
    std::atomic<bool> m_runEnded;   // set by the thread when its Run returns
    std::atomic<DWORD> m_threadId;
};

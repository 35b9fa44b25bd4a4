#include "CThread.h"
#include "CHandle.h"
#include <process.h>

namespace
{
struct StartBlock
{
    HANDLE started;
    CThread* self;
};
} // namespace

CThread::CThread() : m_thread(nullptr), m_runEnded(false), m_threadId(0) {}

CThread::~CThread()
{
    HANDLE h = m_thread.exchange(nullptr);
    if (h)
        CloseHandle(h);
}

int CThread::Start()
{
    if (HasThread())
        return 1;
    WaitWithMessages(); // a thread that ended on its own: at its end, or gone
    m_runEnded.store(false, std::memory_order_release);
    CNullHandle started(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!started)
        return 0;
    StartBlock block{started.Get(), this};
    unsigned id = 0;
    // Created suspended so that its id and handle are stored before Run
    // begins (a callback on the thread asks ThreadId()).
    uintptr_t h = _beginthreadex(nullptr, 0, &CThread::ThreadProc, &block, CREATE_SUSPENDED, &id);
    if (h == 0)
        return 0;
    m_threadId.store(id, std::memory_order_release);
    m_thread.store(reinterpret_cast<HANDLE>(h), std::memory_order_release);
    ResumeThread(reinterpret_cast<HANDLE>(h));
    WaitForSingleObject(started.Get(), INFINITE);
    return 1;
}

unsigned __stdcall CThread::ThreadProc(void* arg)
{
    StartBlock* block = static_cast<StartBlock*>(arg);
    CThread* self = block->self;
    SetEvent(block->started); // the block belongs to Start from here on
    try
    {
        self->Run();
    }
    catch (...)
    {
    }
    // The handle stays with the controlling thread, which waits on it (a
    // stopper that returned while this thread still ran would let the
    // library go under it) and closes it.
    self->m_runEnded.store(true, std::memory_order_release);
    return 0;
}

void CThread::WaitWithMessages()
{
    HANDLE h = m_thread.exchange(nullptr);
    if (!h)
        return;
    for (;;)
    {
        DWORD r = MsgWaitForMultipleObjects(1, &h, FALSE, INFINITE, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0)
        {
            CloseHandle(h);
            m_threadId.store(0, std::memory_order_release);
            return;
        }
        if (r == WAIT_OBJECT_0 + 1)
        {
            MSG msg;
            if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            continue;
        }
        // A failed wait: the handle stays held, for a later wait or the
        // destructor to close.
        m_thread.store(h, std::memory_order_release);
        m_threadId.store(0, std::memory_order_release);
        return;
    }
}

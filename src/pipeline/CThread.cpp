#include "CThread.h"
#include "CHandle.h"
#include <process.h>

namespace
{
struct StartBlock
{
    HANDLE started;
    CThread* self;
    HANDLE returned;
    HMODULE module; // the thread's own reference, or null
};

// True when the calling thread holds the system loader's lock (it runs a
// DLL's entry point: a detach under FreeLibrary or at the process's end). The
// lock is the critical section the process environment block names; its
// owner field holds the owning thread's id.
bool CallerHoldsLoaderLock()
{
    const char* peb = nullptr;
    __asm__("movl %%fs:0x30, %0" : "=r"(peb)); // the thread's block names the process's
    const RTL_CRITICAL_SECTION* lock =
        *reinterpret_cast<RTL_CRITICAL_SECTION* const*>(peb + 0xA0);
    return lock != nullptr &&
           static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(lock->OwningThread)) ==
               GetCurrentThreadId();
}

void CloseIfHeld(std::atomic<HANDLE>& handle)
{
    if (HANDLE h = handle.exchange(nullptr))
        CloseHandle(h);
}
} // namespace

CThread::CThread() : m_thread(nullptr), m_returned(nullptr), m_runEnded(false), m_threadId(0) {}

CThread::~CThread()
{
    CloseIfHeld(m_thread);
    CloseIfHeld(m_returned);
}

int CThread::Start()
{
    if (HasThread())
        return 1;
    WaitWithMessages(); // a thread that ended on its own: at its end, or gone
    m_runEnded.store(false, std::memory_order_release);
    CNullHandle started(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    CNullHandle returned(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!started || !returned)
        return 0;
    // The module that holds ThreadProc stays loaded until the thread's last
    // instruction: a DLL unloaded while the thread is at its end (after its
    // Run, waiting for the loader lock to leave) would go under it.
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&CThread::ThreadProc), &module))
        return 0;
    StartBlock block{started.Get(), this, returned.Get(), module};
    unsigned id = 0;
    // Created suspended so that its id and handle are stored before Run
    // begins (a callback on the thread asks ThreadId()).
    uintptr_t h = _beginthreadex(nullptr, 0, &CThread::ThreadProc, &block, CREATE_SUSPENDED, &id);
    if (h == 0)
    {
        FreeLibrary(module);
        return 0;
    }
    m_returned.store(returned.Release(), std::memory_order_release);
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
    const HANDLE returned = block->returned;
    const HMODULE module = block->module;
    SetEvent(block->started); // the block belongs to Start from here on
    try
    {
        self->Run();
    }
    catch (...)
    {
    }
    // The handles stay with the controlling thread, which closes them once
    // the event is set; the object may be gone right after it, so nothing of
    // it is touched from here on. The module goes with the thread's end.
    self->m_runEnded.store(true, std::memory_order_release);
    SetEvent(returned);
    FreeLibraryAndExitThread(module, 0);
}

bool CThread::WaitWithMessages()
{
    HANDLE h = m_thread.exchange(nullptr);
    if (!h)
        return true;
    const HANDLE both[2] = {m_returned.load(std::memory_order_acquire), h};
    const HANDLE* waitOn = both;
    DWORD count = 2;
    bool returned = false;
    for (;;)
    {
        // The returned event first: a Run that returned counts as returned
        // even when the thread has ended too by the time of the wait.
        DWORD r = MsgWaitForMultipleObjects(count, waitOn, FALSE, INFINITE, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0 && count == 2 && !CallerHoldsLoaderLock())
        {
            // Run has returned; the thread's end follows at once. Waiting for
            // it too means the library is no longer in use by the thread when
            // the stop returns, so a FreeLibrary right after unloads it. Under
            // the loader lock that end can't come until the caller lets go.
            returned = true;
            waitOn = &both[1];
            count = 1;
            continue;
        }
        if (r < WAIT_OBJECT_0 + count)
        {
            if (!returned)
                returned = WaitForSingleObject(both[0], 0) == WAIT_OBJECT_0;
            CloseHandle(h);
            CloseIfHeld(m_returned);
            m_threadId.store(0, std::memory_order_release);
            return returned;
        }
        if (r == WAIT_OBJECT_0 + count)
        {
            MSG msg;
            if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            continue;
        }
        // A failed wait: the handles stay held, for a later wait or the
        // destructor to close.
        m_thread.store(h, std::memory_order_release);
        m_threadId.store(0, std::memory_order_release);
        return true;
    }
}

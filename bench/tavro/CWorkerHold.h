// CWorkerHold: a Tavro host callback that holds the logger's worker thread
// on the first record it delivers, until Release. The callback runs on the
// worker; WaitHeld and Release on the controlling thread.
#pragma once
#include "Tavro.h"
#include <atomic>

class CWorkerHold
{
public:
    CWorkerHold();
    ~CWorkerHold();
    CWorkerHold(const CWorkerHold&) = delete;
    CWorkerHold& operator=(const CWorkerHold&) = delete;

    bool IsValid() const { return m_entered && m_release; }
    TavroCallbackInfo Callback();
    // True once the worker waits in the callback.
    bool WaitHeld(DWORD ms);
    void Release();

private:
    static void CALLBACK OnRecord(const TavroCallbackData* data, UINT_PTR user1, UINT_PTR user2);

    HANDLE m_entered;
    HANDLE m_release;
    std::atomic<bool> m_first;
};

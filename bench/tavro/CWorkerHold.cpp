/*
 * Blocks the logger's worker in its first callback by means of two events: m_entered tells
 * WaitHeld that it has arrived, m_release lets it go on.
 */
#include "CWorkerHold.h"

// Both events are manual-reset: once Release has run, a later wait on m_release returns at once.
CWorkerHold::CWorkerHold()
    : m_entered(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_release(CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_first(true)
{
}

CWorkerHold::~CWorkerHold()
{
    Release();
    if (m_entered)
        CloseHandle(m_entered);
    if (m_release)
        CloseHandle(m_release);
}

TavroCallbackInfo CWorkerHold::Callback()
{
    return TavroCallbackInfo{&CWorkerHold::OnRecord, reinterpret_cast<UINT_PTR>(this), 0};
}

bool CWorkerHold::WaitHeld(DWORD ms)
{
    return m_entered && WaitForSingleObject(m_entered, ms) == WAIT_OBJECT_0;
}

void CWorkerHold::Release()
{
    if (m_release)
        SetEvent(m_release);
}

void CALLBACK CWorkerHold::OnRecord(const TavroCallbackData*, UINT_PTR user1, UINT_PTR)
{
    CWorkerHold* self = reinterpret_cast<CWorkerHold*>(user1);
    // The exchange yields true to one call only; later records pass straight through.
    if (self->m_first.exchange(false))
    {
        SetEvent(self->m_entered);
        WaitForSingleObject(self->m_release, INFINITE);
    }
}

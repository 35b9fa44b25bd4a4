// CProcessInfo owns the process and thread handles that CreateProcessW hands
// back and closes both when it goes; move-only. Not shared between threads:
// its owner guards it.
#pragma once
#include "CHandle.h"
#include <windows.h>

class CProcessInfo
{
public:
    // Takes the two handles of a CreateProcessW that succeeded.
    explicit CProcessInfo(const PROCESS_INFORMATION& info)
        : m_process(info.hProcess), m_thread(info.hThread)
    {
    }

    HANDLE Process() const { return m_process.Get(); }
    HANDLE Thread() const { return m_thread.Get(); }

private:
    CNullHandle m_process;
    CNullHandle m_thread;
};

#include "CProcessState.h"
#include <cwchar>

HMODULE CProcessState::s_library = nullptr;
wchar_t CProcessState::s_moduleDirectory[MAX_PATH] = {};
wchar_t CProcessState::s_configFile[kConfigFileChars] = {};
std::atomic<bool> CProcessState::s_serverStarted(false);
BOOLEAN(WINAPI* CProcessState::s_shutdownInProgress)() = nullptr;

bool CProcessState::Ending()
{
    return s_shutdownInProgress != nullptr && s_shutdownInProgress() != 0;
}

void CProcessState::Attach(HMODULE library)
{
    s_library = library;
    // ntdll is in every process; its loader knows when the process's end has
    // begun (the same flag that a DLL's detach sees as a non-null reserved).
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll"))
        s_shutdownInProgress = reinterpret_cast<BOOLEAN(WINAPI*)()>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlDllShutdownInProgress")));
    DWORD n = GetModuleFileNameW(nullptr, s_moduleDirectory, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        s_moduleDirectory[n == 0 ? 0 : MAX_PATH - 1] = 0;
    if (wchar_t* slash = wcsrchr(s_moduleDirectory, L'\\'))
        *slash = 0;

    s_configFile[0] = 0;
    n = GetModuleFileNameW(library, s_configFile, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
    {
        s_configFile[0] = 0; // no usable path: the defaults stand
        return;
    }
    s_configFile[n] = 0;
    wchar_t* slash = wcsrchr(s_configFile, L'\\');
    if (slash)
        wcscpy(slash, L"\\Tavro.ini");
    else
        s_configFile[0] = 0;
}

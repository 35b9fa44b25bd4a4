#include "CProcessState.h"
#include <cwchar>

HMODULE CProcessState::s_library = nullptr;
wchar_t CProcessState::s_moduleDirectory[MAX_PATH] = {};
std::atomic<bool> CProcessState::s_serverStarted(false);

void CProcessState::Attach(HMODULE library)
{
    s_library = library;
    DWORD n = GetModuleFileNameW(nullptr, s_moduleDirectory, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        s_moduleDirectory[n == 0 ? 0 : MAX_PATH - 1] = 0;
    if (wchar_t* slash = wcsrchr(s_moduleDirectory, L'\\'))
        *slash = 0;
}

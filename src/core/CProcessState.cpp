/*
 * Fills the process-wide paths from module file names; Attach must run before a logger or the
 * library's watch asks for them.
 */
#include "CProcessState.h"
#include <cwchar>

HMODULE CProcessState::s_library = nullptr;
wchar_t CProcessState::s_moduleDirectory[MAX_PATH] = {};
wchar_t CProcessState::s_configFile[kConfigFileChars] = {};
std::atomic<bool> CProcessState::s_serverStarted(false);

void CProcessState::Attach(HMODULE library)
{
    s_library = library;
    DWORD n = GetModuleFileNameW(nullptr, s_moduleDirectory, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        s_moduleDirectory[n == 0 ? 0 : MAX_PATH - 1] = 0;
    if (wchar_t* slash = wcsrchr(s_moduleDirectory, L'\\'))
        *slash = 0;

    s_configFile[0] = 0;
    n = GetModuleFileNameW(library, s_configFile, MAX_PATH);
    // A result of MAX_PATH means that the name was cut, so it can't be used to find the folder.
    if (n == 0 || n >= MAX_PATH)
    {
        s_configFile[0] = 0; // no usable path: the defaults stand
        return;
    }
    s_configFile[n] = 0;
    wchar_t* slash = wcsrchr(s_configFile, L'\\');
    // The 16 extra characters of the buffer leave room when this name is longer than the library's
    // own.
    if (slash)
        wcscpy(slash, L"\\Tavro.ini");
    else
        s_configFile[0] = 0;
}

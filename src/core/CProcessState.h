// CProcessState: what the library keeps for the whole process: its own module
// handle, the host executable's directory, the path of the Tavro.ini beside
// the library (written once at load, read by every thread afterwards) and the
// flag that TavroHost.exe has been started.
#pragma once
#include <windows.h>
#include <atomic>

class CProcessState
{
public:
    // Called once when the library is loaded (or by a test that links the
    // core statically, with its own module).
    static void Attach(HMODULE library);

    static HMODULE LibraryModule() { return s_library; }
    // The host executable's directory, without a trailing backslash.
    static const wchar_t* ModuleDirectory() { return s_moduleDirectory; }
    // The Tavro.ini beside the library ("" when the library's path is not
    // known), at most kConfigFileChars - 1 characters.
    static constexpr size_t kConfigFileChars = MAX_PATH + 16;
    static const wchar_t* ConfigFile() { return s_configFile; }
    // True while the process ends (ExitProcess, a return from main): every
    // other thread is gone, perhaps in the middle of a heap call, a write or a
    // held lock. Asks the system loader, which says so from the moment the
    // end began (false where it can't tell).
    [[nodiscard]] static bool Ending();
    // True exactly once per process: for the caller that starts the server.
    [[nodiscard]] static bool ClaimServerStart() { return !s_serverStarted.exchange(true); }

private:
    static HMODULE s_library;
    static wchar_t s_moduleDirectory[MAX_PATH];
    static wchar_t s_configFile[kConfigFileChars];
    static std::atomic<bool> s_serverStarted;
    static BOOLEAN(WINAPI* s_shutdownInProgress)();
};

#include "core/CProcessState.h"
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
    {
        CProcessState::Attach(instance);
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

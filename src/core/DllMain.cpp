#include "CProcessState.h"
#include "RecordHeap.h"
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH)
    {
        CProcessState::Attach(instance);
        DisableThreadLibraryCalls(instance);
    }
    else if (reason == DLL_PROCESS_DETACH && reserved == nullptr)
    {
        // FreeLibrary, with every logger freed: give the record heap's memory
        // back, or each load of the library would leave a segment behind. At
        // process exit the system takes it all anyway.
        dlheap_release_all();
    }
    return TRUE;
}

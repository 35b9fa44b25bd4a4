#include "CBlockCache.h"
#include "CCrashHooks.h"
#include "CLoggerRegistry.h"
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
    else if (reason == DLL_PROCESS_DETACH && reserved != nullptr)
    {
        // The process ends (ExitProcess, a return from main, abort()) with
        // loggers still open: the other threads are gone, perhaps in the
        // middle of a heap call or a write. What each logger holds and has
        // queued goes into its file from this thread, without waiting for
        // any lock an ended thread may hold; nothing is freed.
        // Every logger's file is settled first: a lock that one logger's
        // ended worker held on a file that others append to is let go of
        // before any of them writes.
        dlheap_enter_last_thread();
        CLoggerRegistry::ForEach([](IFinalWrite* logger) { logger->SettleAtExit(); });
        CLoggerRegistry::ForEach([](IFinalWrite* logger) { logger->WriteOutAtExit(); });
    }
    else if (reason == DLL_PROCESS_DETACH)
    {
        // FreeLibrary, with every logger freed: take our hooks out and give
        // the record heap's memory back, or each load of the library would
        // leave a segment behind.
        CCrashHooks::Uninstall();
        CLoggerRegistry::FreeAll();
        // The thread caches' slots go before the heap, so that no thread's
        // end calls into the unloaded library.
        CBlockCache::ReleaseAll();
        dlheap_release_all();
    }
    return TRUE;
}

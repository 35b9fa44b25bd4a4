/*
 * Plain functions that each forward to the single global heap object, so callers depend on no
 * class and all share one lock.
 */
#include "RecordHeap.h"
#include "CRecordHeap.h"

// Zero-filled before any code runs, so usable during the static initialisation of anything.
CRecordHeap g_recordHeap;

void* dlmalloc(size_t bytes)
{
    return g_recordHeap.Allocate(bytes);
}

void dlfree(void* mem)
{
    // Null goes through unchecked; ignoring it is left to Free.
    g_recordHeap.Free(mem);
}

size_t dlmalloc_many(size_t bytes, size_t count, void** out)
{
    return g_recordHeap.AllocateMany(bytes, count, out);
}

size_t dlmalloc_many_if_free(size_t bytes, size_t count, void** out)
{
    // Only this last argument differs from dlmalloc_many: a lock held elsewhere yields 0, not a
    // wait.
    return g_recordHeap.AllocateMany(bytes, count, out, true);
}

void dlfree_many(void* const* blocks, size_t count)
{
    g_recordHeap.FreeMany(blocks, count);
}

void dlheap_enter_last_thread()
{
    g_recordHeap.EnterLastThreadMode();
}

void dlheap_release_all()
{
    g_recordHeap.ReleaseAll();
}

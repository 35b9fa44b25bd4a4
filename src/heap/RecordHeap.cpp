#include "heap/RecordHeap.h"
#include "heap/CRecordHeap.h"

namespace
{
// Zero-filled before any code runs, so usable during the static initialisation of anything.
CRecordHeap g_recordHeap;
} // namespace

void* dlmalloc(size_t bytes)
{
    return g_recordHeap.Allocate(bytes);
}

void dlfree(void* mem)
{
    g_recordHeap.Free(mem);
}

bool dlheap_check(DlHeapStats* out)
{
    return g_recordHeap.Check(out);
}

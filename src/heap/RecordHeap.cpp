#include "heap/RecordHeap.h"
#include <windows.h>

void* dlmalloc(size_t bytes)
{
    if (bytes >= 0xFFFFFFC0u)
        return nullptr;
    return HeapAlloc(GetProcessHeap(), 0, bytes ? bytes : 1);
}

void dlfree(void* mem)
{
    if (mem)
        HeapFree(GetProcessHeap(), 0, mem);
}

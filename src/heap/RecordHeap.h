// The record heap: a private, process-wide allocator for every block whose
// size depends on a message. Any thread may call it; it serialises itself.
// (Placeholder on the process heap until the allocator lands.)
#pragma once
#include <cstddef>

void* dlmalloc(size_t bytes);
void dlfree(void* mem);

// The record heap: a private, process-wide allocator for every block whose size depends on a
// message. Any thread may call it; each call holds the heap's own recursive spin lock throughout.
// dlmalloc returns null on failure and never throws; dlfree ignores null.
#pragma once
#include <cstddef>

void* dlmalloc(size_t bytes);
void dlfree(void* mem);
// Allocates count blocks of bytes each with one hold of the heap's lock, into
// out[0..count); returns how many it got (fewer only when memory runs out).
// Every block is an ordinary one: dlfree takes each back on its own. The
// thread caches fetch their batches this way.
size_t dlmalloc_many(size_t bytes, size_t count, void** out);
// The same, but none (0) at once when another thread holds the heap's lock:
// the worker fetches the caches' reserves this way, never waiting for it.
size_t dlmalloc_many_if_free(size_t bytes, size_t count, void** out);
// Frees count blocks with one hold of the heap's lock: the worker returns a
// whole batch of records this way, so the host threads' allocations meet the
// lock free once per batch instead of once per record. Null entries are skipped.
void dlfree_many(void* const* blocks, size_t count);
// The process is ending and only the calling thread runs: from now on no call waits for the
// heap's lock when another thread holds it (dlmalloc gives null, the frees keep their blocks).
void dlheap_enter_last_thread();
// Returns all of the heap's memory to the system. Only for the library's
// unload, when no block of the heap is in use any more.
void dlheap_release_all();

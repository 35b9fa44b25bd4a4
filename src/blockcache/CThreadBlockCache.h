// CThreadBlockCache: one thread's cache of record-heap blocks, a free list per
// size class, in front of the heap. The owning thread takes blocks (Take) and
// puts back one it did not use (PutBack); any thread hands blocks back in
// chains (Give), which the owner picks up when a list runs dry; the worker
// keeps a reserve on that chain for the classes the owner asks for (TopUp);
// any thread may drain the cache back into the heap. The free lists are
// guarded by m_busy, which the owner takes for each Take or PutBack (never
// waiting: a busy cache sends the call to the heap, or the block the way of
// Give) and a drainer waits for; the return chain is a lock-free stack, the
// requests for a reserve atomic bits; the owner's guess at a record queue's
// head word for its next push rides on the owner's line (PushHint). Objects
// live until the library unloads and pass to a new thread when their thread
// has ended.
#pragma once
#include "BlockClasses.h"
#include <windows.h>
#include <atomic>
#include <cstdint>

class CThreadBlockCache
{
public:
    // Blocks on their way back to one cache, linked through their first word;
    // the second word of each holds its class. Built with Add, handed over
    // with Give, which marks the head of a chain of one class with the
    // chain's length and tail, so that the owner takes such a chain onto its
    // free list in one step, without touching the blocks behind its head.
    struct SChain
    {
        void* head;
        void* tail;
        uint32_t count;
        uint32_t bytes;
        bool mixed; // blocks of more than one class

        // Links block (of class c; its contents are no longer needed) in front.
        void Add(void* block, unsigned c);
    };

    // A zeroed cache owned by the calling thread, from the process heap (not
    // the record heap, whose in-use bytes it would count); null without memory.
    static CThreadBlockCache* Create();
    // Frees a cache that holds no blocks and that no thread can reach any more.
    static void Destroy(CThreadBlockCache* cache);

    // The owning thread only: a block of class c, or null when the cache is
    // being drained or can't fetch a batch within the limits (the caller then
    // asks the heap itself). Waits for no other thread's cache and, while the
    // free list or the reserve the worker keeps on the return chain has a
    // block, for no lock at all; only when a burst has used up both does it
    // fetch a batch from the heap itself, holding the heap's spin lock for
    // that one batch (the wait the caller's own heap call would have), and
    // asks the worker for a new reserve.
    void* Take(unsigned c);
    // The owning thread only: block, taken from this cache as class c and not
    // used, goes back onto its free list, without a step on the words other
    // threads write often (the shared count, the return chain). False
    // (nothing done) when a drainer holds the lists, or when the block would
    // make the free lists hold more than the cache counts as held (blocks
    // taken before its last refill or drain no longer count): the caches'
    // shared count never stands for less than they hold.
    [[nodiscard]] bool PutBack(void* block, unsigned c);
    // Any thread: puts a chain's blocks on this cache's return chain (one
    // compare-and-swap); they go to the heap instead when the cache's thread
    // has ended or the limits would be passed (false). chain is empty afterwards.
    bool Give(SChain& chain);
    // The worker, outside any logging call: for each class the owner asked a
    // reserve for (its list ran low), a batch from the heap, every page of it
    // written once (so that the owner meets no fresh page), goes onto the
    // return chain, as far as the caches' limits allow (a request that does
    // not fit is dropped; the owner asks again when its list runs dry).
    // Never waits for the owner nor for the heap's lock: while another thread
    // holds it the request stays for the next call. How many blocks it gave.
    uint32_t TopUp();
    // Any thread: every block this cache holds goes back to the heap. With
    // wait, waits for the owner to leave Take or PutBack and gives up (false,
    // nothing drained) if it stays there for long, as a thread killed there
    // would; without, false at once when the owner is inside.
    bool Drain(bool wait = true);
    // The owner found the cache full of blocks of other sizes and asks for a
    // drain (it never frees to the heap itself); any thread reads it.
    bool WantsTrim() const { return m_wantsTrim.load(std::memory_order_relaxed) != 0; }

    // The owning thread has ended; the cache keeps its blocks until it is
    // drained or adopted. Safe from any thread at any time (no lock, no heap).
    void Orphan() { m_owned.store(0, std::memory_order_release); }
    bool IsOrphaned() const { return m_owned.load(std::memory_order_acquire) == 0; }
    // A thread without a cache takes this orphaned one (and the blocks it
    // still holds): true when it won it.
    [[nodiscard]] bool Adopt();

    // The registry's link (set once, before the cache is published).
    CThreadBlockCache* Next() const { return m_next; }
    void SetNext(CThreadBlockCache* next) { m_next = next; }

    // Bytes of free blocks that all caches hold (blocks the owner took since
    // its last refill still count until its next one).
    static int32_t HeldBytes() { return s_held.bytes.load(std::memory_order_relaxed); }

    // The owning thread's guess at a record queue's head word for its next
    // push: the word its last push left there (0 at first). A guess only, on
    // the owner's own line: a push whose guess is wrong learns the word from
    // its failed compare-and-swap. Any thread; a torn or foreign value is
    // merely a wrong guess.
    uint64_t PushHint() const
    {
        return uint64_t(m_pushHintHigh.load(std::memory_order_relaxed)) << 32 |
               m_pushHintLow.load(std::memory_order_relaxed);
    }
    void SetPushHint(uint64_t word)
    {
        m_pushHintLow.store(uint32_t(word), std::memory_order_relaxed);
        m_pushHintHigh.store(uint32_t(word >> 32), std::memory_order_relaxed);
    }

    // How many times a free list ran dry (Take then took the blocks given
    // back, or fetched), and how many of those fetched a batch from the heap
    // itself (the burst had used up the reserve too). Counted by the owner
    // without a locked instruction; any thread reads them (for measurements).
    uint32_t Refills() const { return m_refills.load(std::memory_order_relaxed); }
    uint32_t HeapBatches() const { return m_heapBatches.load(std::memory_order_relaxed); }

    // Limits: what all caches may hold at once, and what one may hold.
    static const int32_t kHeldLimit = 512 * 1024;
    static const uint32_t kCacheLimit = 64 * 1024;

private:
    CThreadBlockCache();

    enum : LONG
    {
        kIdle = 0,
        kOwnerInside = 1,
        kDrainer = 2,
    };

    // The owner takes the free lists for a Take or PutBack: false, at once,
    // while a drainer holds them.
    bool EnterAsOwner();
    // The rest of Take, for an empty list: the blocks given back, else a batch from the heap.
    void* Refill(unsigned c);
    // Moves the return chain onto the free lists.
    void Reclaim();
    // Gives the heap every free block; busy held.
    void FreeLists();
    // Brings s_held up to date with this cache's free lists; busy held.
    void Publish();
    // Adds bytes to s_held if that keeps it within kHeldLimit.
    static bool Hold(uint32_t bytes);
    // The owner asks the worker for a reserve of class c.
    void AskReserve(unsigned c);
    // The free-list length at which the owner asks for a reserve.
    static uint32_t ReserveMark(unsigned c) { return BlockClassBatch(c) / 2; }

    struct SFreeList
    {
        void* head;
        uint32_t count;
        bool fetched; // a batch came from the heap before: fetch whole ones now
        bool asked;   // a reserve was asked for and has not come yet
    };
    static const unsigned kWantWords = (kBlockClassCount + 31) / 32;

    // The owner's part (and a drainer's, while it holds m_busy).
    std::atomic<LONG> m_busy;
    uint32_t m_freeBytes; // bytes on the free lists
    uint32_t m_published; // the part of s_held that stands for them
    // PushHint's two halves, on the line the owner's Take has just written.
    std::atomic<uint32_t> m_pushHintLow;
    std::atomic<uint32_t> m_pushHintHigh;
    std::atomic<uint32_t> m_refills;     // written by the owner only
    std::atomic<uint32_t> m_heapBatches; // written by the owner only
    SFreeList m_lists[kBlockClassCount];

    // What other threads write, on cache lines of their own, away from the
    // owner's part and from whatever follows the object (Create aligns it).
    alignas(64) std::atomic<void*> m_returned;
    std::atomic<uint32_t> m_returnedBytes;
    std::atomic<uint32_t> m_freeHint; // m_freeBytes as last published
    std::atomic<LONG> m_owned;
    std::atomic<LONG> m_wantsTrim;              // set by the owner, cleared by a drain
    std::atomic<uint32_t> m_wanted[kWantWords]; // classes asked a reserve for, a bit each
    CThreadBlockCache* m_next;
    void* m_block; // what Create allocated, for Destroy
    alignas(64) char m_lineEnd;

    // The bytes all caches hold, changed by every fetch and hand-back: on a
    // cache line of its own, away from the words every logging call reads.
    struct alignas(64) SHeldCount
    {
        std::atomic<int32_t> bytes;
    };
    static SHeldCount s_held;
};

// Allocate-and-free pairs on the record heap, the process heap (HeapAlloc/HeapFree) and the C
// runtime (malloc/free), single-threaded and with threads that free each other's blocks.
//
// threads=1: each pair allocates a block and frees the one allocated 64 pairs earlier (a queue
// of records in flight). threads=N: N threads in a ring; each allocates blocks and hands them to
// the next thread, which frees them. ns_per_pair is wall time divided by all pairs of all threads.
#include "QpcSeconds.h"
#include "HeapCheck.h"
#include "RecordHeap.h"
#include <windows.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct TavroHeap
{
    static const char* Name() { return "tavro"; }
    static void* Alloc(size_t n) { return dlmalloc(n); }
    static void Free(void* p) { dlfree(p); }
};

struct ProcessHeap
{
    static const char* Name() { return "process-heap"; }
    // Flags 0 leave the block unzeroed, as malloc does, and keep the heap's own lock, which the
    // ring needs because blocks are freed on another thread.
    static void* Alloc(size_t n) { return HeapAlloc(GetProcessHeap(), 0, n); }
    static void Free(void* p) { HeapFree(GetProcessHeap(), 0, p); }
};

struct CrtHeap
{
    static const char* Name() { return "crt-malloc"; }
    static void* Alloc(size_t n) { return malloc(n); }
    static void Free(void* p) { free(p); }
};

// Sizes of one workload: a fixed size, or (size 0) a mix of record sizes from 64 to 9000 bytes.
class CSizes
{
public:
    explicit CSizes(size_t fixed) : m_table(4096)
    {
        // The fixed seed gives every heap and every repeat the same sequence of sizes, so their
        // times can be compared.
        std::mt19937 rng(7);
        // For the mix, rng() % 8937 yields 0 to 8936, hence sizes from 64 to 9000.
        for (size_t& s : m_table)
            s = fixed != 0 ? fixed : 64 + rng() % (9000 - 64 + 1);
    }
    // The mask works as a modulo only because the table has 4096 entries, a power of two; index
    // 4096 reads entry 0 again.
    size_t operator[](unsigned i) const { return m_table[i & 4095]; }

private:
    std::vector<size_t> m_table;
};

template <typename Heap> double RunSingle(const CSizes& sizes, unsigned pairs)
{
    constexpr unsigned kWindow = 64;
    void* window[kWindow];
    // Filling the window before the clock starts means that even the first timed pair has an older
    // block to free.
    for (unsigned i = 0; i < kWindow; ++i)
    {
        window[i] = Heap::Alloc(sizes[i]);
        static_cast<char*>(window[i])[0] = char(i);
    }
    const double start = QpcSeconds();
    for (unsigned i = 0; i < pairs; ++i)
    {
        void* p = Heap::Alloc(sizes[i]);
        static_cast<char*>(p)[0] = char(i);
        // Slot i % 64 still holds the block from 64 pairs earlier: pair 64 frees what pair 0
        // stored. The new block is allocated before the old one goes, so 65 are briefly live.
        void*& slot = window[i % kWindow];
        Heap::Free(slot);
        slot = p;
    }
    const double elapsed = QpcSeconds() - start;
    for (void* p : window)
        Heap::Free(p);
    return elapsed * 1e9 / pairs;
}

// One producer, one consumer.
class CHandOff
{
public:
    bool Push(void* p)
    {
        const unsigned tail = m_tail.load(std::memory_order_relaxed);
        // The counters run freely and wrap; their unsigned difference is the fill level, so tail
        // 300 and head 44 mean full. The acquire pairs with Pop's release, so a slot is reused
        // only after its pointer was read.
        if (tail - m_head.load(std::memory_order_acquire) == kCapacity)
            return false;
        m_slots[tail % kCapacity] = p;
        // Publishing the tail after the slot is written lets the consumer see the pointer, and the
        // block's contents, once it sees the new count.
        m_tail.store(tail + 1, std::memory_order_release);
        return true;
    }
    void* Pop()
    {
        const unsigned head = m_head.load(std::memory_order_relaxed);
        // Null means empty, so a null pointer must not be pushed.
        if (head == m_tail.load(std::memory_order_acquire))
            return nullptr;
        void* p = m_slots[head % kCapacity];
        m_head.store(head + 1, std::memory_order_release);
        return p;
    }

private:
    static constexpr unsigned kCapacity = 256;
    // Separate cache lines keep the producer's and the consumer's writes from slowing each other
    // down.
    alignas(64) std::atomic<unsigned> m_head{0};
    alignas(64) std::atomic<unsigned> m_tail{0};
    alignas(64) void* m_slots[kCapacity];
};

template <typename Heap>
double RunRing(const CSizes& sizes, unsigned threads, unsigned pairsPerThread)
{
    std::vector<CHandOff> queues(threads);
    std::atomic<unsigned> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back(
            [&, t]
            {
                // Queue t is filled only by thread t - 1 and emptied only by thread t, which keeps
                // to one producer and one consumer; with 4 threads, thread 3 feeds queue 0.
                CHandOff& out = queues[(t + 1) % threads];
                CHandOff& in = queues[t];
                unsigned freed = 0;
                auto drain = [&]
                {
                    while (void* p = in.Pop())
                    {
                        Heap::Free(p);
                        ++freed;
                    }
                };
                ++ready;
                while (!go.load())
                    ;
                for (unsigned i = 0; i < pairsPerThread; ++i)
                {
                    // The offset starts each thread at a different place in the size table.
                    void* p = Heap::Alloc(sizes[i + t * 977]);
                    static_cast<char*>(p)[0] = char(i);
                    while (!out.Push(p))
                    {
                        // Draining while waiting is essential: if all queues were full and every
                        // thread only waited to push, none would ever move on.
                        drain();
                        SwitchToThread();
                    }
                    if ((i & 7) == 0)
                        drain();
                }
                // The previous thread sends exactly pairsPerThread blocks, so this count shows
                // that all have arrived and been freed.
                while (freed < pairsPerThread)
                {
                    drain();
                    if (freed < pairsPerThread)
                        SwitchToThread();
                }
            });
    // Thread creation stays outside the measured time.
    while (ready.load() < threads)
        SwitchToThread();
    const double start = QpcSeconds();
    go = true;
    for (std::thread& th : pool)
        th.join();
    const double elapsed = QpcSeconds() - start;
    // For example, 0.02 s with 4 threads of 100000 pairs gives 50 ns.
    return elapsed * 1e9 / (double(pairsPerThread) * threads);
}

template <typename Heap> double Measure(const CSizes& sizes, unsigned threads)
{
    double best = 1e30;
    for (int rep = 0; rep < 3; ++rep)
        best = std::min(best, threads == 1 ? RunSingle<Heap>(sizes, 1000000)
                                           : RunRing<Heap>(sizes, threads, 100000));
    return best;
}
} // namespace

int main()
{
    const size_t sizeList[] = {64, 256, 512, 2048, 9000, 0};
    const unsigned threadList[] = {1, 2, 4, 8};
    struct SRow
    {
        std::string size;
        unsigned threads;
        double ns[3];
    };
    std::vector<SRow> rows;

    // Warm every heap up once so that first growth is not measured.
    for (size_t s : sizeList)
    {
        const CSizes sizes(s);
        RunSingle<TavroHeap>(sizes, 20000);
        RunSingle<ProcessHeap>(sizes, 20000);
        RunSingle<CrtHeap>(sizes, 20000);
    }

    for (size_t s : sizeList)
    {
        const CSizes sizes(s);
        for (unsigned t : threadList)
        {
            SRow row{s != 0 ? std::to_string(s) : std::string("mix"), t, {}};
            // The order of ns must match the names array and the table's columns.
            row.ns[0] = Measure<TavroHeap>(sizes, t);
            row.ns[1] = Measure<ProcessHeap>(sizes, t);
            row.ns[2] = Measure<CrtHeap>(sizes, t);
            rows.push_back(row);
        }
    }

    std::printf("ns per allocate-and-free pair (threads=1: 64 blocks in flight; threads=N: ring "
                "hand-off, wall time / all pairs)\n");
    std::printf("%-6s %7s %12s %14s %12s\n", "size", "threads", "tavro", "process-heap",
                "crt-malloc");
    for (const SRow& r : rows)
        std::printf("%-6s %7u %12.1f %14.1f %12.1f\n", r.size.c_str(), r.threads, r.ns[0], r.ns[1],
                    r.ns[2]);
    const char* names[] = {TavroHeap::Name(), ProcessHeap::Name(), CrtHeap::Name()};
    for (const SRow& r : rows)
        for (int k = 0; k < 3; ++k)
            std::printf("bench workload=heap-pair size=%s system=%s threads=%u ns_per_pair=%.1f\n",
                        r.size.c_str(), names[k], r.threads, r.ns[k]);
    DlHeapStats stats{};
    const bool ok = dlheap_check(&stats);
    std::printf("record heap after the run: check=%s footprint=%u max_footprint=%u\n",
                ok ? "ok" : "DAMAGED", unsigned(stats.footprint), unsigned(stats.maxFootprint));
    return ok ? 0 : 1;
}

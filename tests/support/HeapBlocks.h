// Block helpers of the heap tests: fill a block with a pattern derived from its own address and
// size, and find the first byte that no longer matches (blocks that overlap or are too small show
// up as mismatches); a block with its size; the blocks that make the scan for free segments due.
#pragma once
#include "RecordHeap.h"
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace heaptest
{
// A live block and the size it was asked for.
struct Block
{
    char* p;
    size_t n;
};

// 2 x 4100 blocks of 600 bytes, taken before a test's own. Freeing every second one (FreeHalf)
// puts 4100 chunks into the tree bins one by one, more than the 4095 frees between two scans for
// wholly free segments, so the scan runs; FreeRest frees the others.
class CScanTrigger
{
public:
    CScanTrigger()
    {
        for (int i = 0; i < 2 * 4100; ++i)
            m_blocks.push_back(dlmalloc(600));
    }
    void FreeHalf()
    {
        for (size_t i = 1; i < m_blocks.size(); i += 2)
            dlfree(m_blocks[i]);
    }
    void FreeRest()
    {
        for (size_t i = 0; i < m_blocks.size(); i += 2)
            dlfree(m_blocks[i]);
    }

private:
    std::vector<void*> m_blocks;
};

inline uint32_t PatternWord(const void* block, size_t size, size_t word)
{
    const uint32_t seed =
        uint32_t(reinterpret_cast<uintptr_t>(block)) * 2654435761u ^ uint32_t(size);
    return seed ^ (uint32_t(word) * 0x9E3779B9u) ^ (uint32_t(word) >> 3);
}

inline void FillPattern(void* block, size_t size)
{
    unsigned char* p = static_cast<unsigned char*>(block);
    const size_t words = size / 4;
    for (size_t i = 0; i < words; ++i)
    {
        const uint32_t w = PatternWord(block, size, i);
        std::memcpy(p + 4 * i, &w, 4);
    }
    const uint32_t tail = PatternWord(block, size, words);
    std::memcpy(p + 4 * words, &tail, size % 4);
}

// Offset of the first damaged byte, or -1 when the block is intact.
inline long long FindDamage(const void* block, size_t size)
{
    const unsigned char* p = static_cast<const unsigned char*>(block);
    const size_t words = size / 4;
    for (size_t i = 0; i < words; ++i)
    {
        const uint32_t w = PatternWord(block, size, i);
        if (std::memcmp(p + 4 * i, &w, 4) != 0)
            return (long long)(4 * i);
    }
    const uint32_t tail = PatternWord(block, size, words);
    if (std::memcmp(p + 4 * words, &tail, size % 4) != 0)
        return (long long)(4 * words);
    return -1;
}

inline bool Aligned8(const void* p)
{
    return (reinterpret_cast<uintptr_t>(p) & 7u) == 0;
}
} // namespace heaptest

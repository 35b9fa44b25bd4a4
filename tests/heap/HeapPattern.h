// Test helpers: fill a block with a pattern derived from its own address and size, and find the
// first byte that no longer matches. Blocks that overlap or are too small show up as mismatches.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace heaptest
{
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

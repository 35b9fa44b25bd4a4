// The short-run byte helpers against memcpy and memchr, at every length around
// their word steps and their inline limit, with guard bytes on both sides, so a
// copy that writes a word too far or a search that misses a NUL shows.
#include "ShortBytes.h"
#include <gtest/gtest.h>
#include <cstring>
#include <vector>

namespace
{
// Lengths at and around every place the helpers change how they step.
std::vector<size_t> Lengths()
{
    std::vector<size_t> v;
    for (size_t n = 0; n <= 20; ++n)
        v.push_back(n);
    for (size_t n : {63u, 64u, 65u, 127u, 255u, 256u, 257u, 1000u})
        v.push_back(n);
    return v;
}

class ShortBytesTest : public ::testing::TestWithParam<size_t>
{
};
} // namespace

TEST_P(ShortBytesTest, CopyWritesExactlyTheRunAtEveryOffset)
{
    const size_t n = GetParam();
    std::vector<char> source(n + 8);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = char('a' + i % 26);
    // Every misalignment of source and destination against the 4-byte words.
    for (size_t from = 0; from < 4; ++from)
        for (size_t to = 0; to < 4; ++to)
        {
            std::vector<char> out(n + 16, '#');
            shortbytes::Copy(out.data() + 4 + to, source.data() + from, n);
            EXPECT_EQ(std::string(out.data(), 4 + to), std::string(4 + to, '#'));
            EXPECT_EQ(0, memcmp(out.data() + 4 + to, source.data() + from, n));
            EXPECT_EQ(std::string(out.data() + 4 + to + n, 12 - to), std::string(12 - to, '#'))
                << "written past the run, n=" << n << " from=" << from << " to=" << to;
        }
}

TEST_P(ShortBytesTest, FindNulFindsTheFirstNulOrNone)
{
    const size_t n = GetParam();
    // The run ends where its vector ends, behind each misalignment.
    for (size_t offset = 0; offset < 4; ++offset)
    {
        std::vector<char> none(offset + n, 'x');
        EXPECT_EQ(n, shortbytes::FindNul(none.data() + offset, n));
        for (size_t at = 0; at < n; ++at)
        {
            std::vector<char> run(offset + n, 'x');
            run[offset + at] = 0;
            if (at + 1 < n)
                run[offset + n - 1] = 0; // a later NUL never wins
            EXPECT_EQ(at, shortbytes::FindNul(run.data() + offset, n)) << "n=" << n;
        }
    }
}

TEST(ShortBytes, FindNulTellsAZeroFromBytesWithTheHighBitSet)
{
    // Bytes 0x80 and 0x01..0xFF around a zero: the word test must neither miss
    // the zero nor take 0x80 or 0x01 for one.
    const char bytes[] = {'\x80', '\x01', '\xff', '\x80', '\x81', '\x00', '\x01', '\x80'};
    EXPECT_EQ(5u, shortbytes::FindNul(bytes, sizeof bytes));
    const char noZero[] = {'\x80', '\x80', '\x80', '\x80', '\x01', '\x01', '\x01', '\x01'};
    EXPECT_EQ(sizeof noZero, shortbytes::FindNul(noZero, sizeof noZero));
}

INSTANTIATE_TEST_SUITE_P(Lengths, ShortBytesTest, ::testing::ValuesIn(Lengths()));

// The short-run byte helpers at every length around their word steps and their
// inline limit: guard bytes on both sides show a copy that writes a word too
// far, a page that no access may touch right behind the run shows a read past
// it (records received by the log server end where its receive area ends;
// a host's string may end at the end of its last page).
#include "ShortBytes.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <string>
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

// Two pages, the second one without access: At(n) is a run of n bytes that
// ends where the readable page ends.
class CGuardedRun
{
public:
    CGuardedRun()
        : m_base(static_cast<char*>(
              VirtualAlloc(nullptr, 2 * kPage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)))
    {
        DWORD old = 0;
        if (m_base && !VirtualProtect(m_base + kPage, kPage, PAGE_NOACCESS, &old))
        {
            VirtualFree(m_base, 0, MEM_RELEASE);
            m_base = nullptr;
        }
    }
    ~CGuardedRun()
    {
        if (m_base)
            VirtualFree(m_base, 0, MEM_RELEASE);
    }
    CGuardedRun(const CGuardedRun&) = delete;
    CGuardedRun& operator=(const CGuardedRun&) = delete;

    bool IsValid() const { return m_base != nullptr; }
    char* At(size_t n) { return m_base + kPage - n; }

private:
    static constexpr size_t kPage = 4096;
    char* m_base;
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

TEST_P(ShortBytesTest, NeitherReadsPastTheRun)
{
    const size_t n = GetParam();
    CGuardedRun guarded;
    ASSERT_TRUE(guarded.IsValid());
    char* run = guarded.At(n);
    memset(run, 'x', n);
    EXPECT_EQ(n, shortbytes::FindNul(run, n));
    if (n)
    {
        run[n - 1] = 0;
        EXPECT_EQ(n - 1, shortbytes::FindNul(run, n));
    }
    // The last bytes of the page are the source; the destination ends there too.
    std::vector<char> out(n + 1, '#');
    shortbytes::Copy(out.data(), run, n);
    EXPECT_EQ(0, memcmp(out.data(), run, n));
    std::vector<char> source(n, 'y');
    shortbytes::Copy(run, source.data(), n);
    EXPECT_EQ(0, memcmp(run, source.data(), n));
}

TEST_P(ShortBytesTest, LengthIsStrlenAtEveryAlignmentUpToThePageEnd)
{
    const size_t n = GetParam();
    // The NUL is the readable page's last byte, so each start of the string
    // has its own alignment: a word read past the page would fault.
    CGuardedRun guarded;
    ASSERT_TRUE(guarded.IsValid());
    char* text = guarded.At(n + 1);
    memset(text, 'x', n);
    text[n] = 0;
    EXPECT_EQ(n, shortbytes::Length(text));
    // High-bit bytes before the NUL are no NUL.
    memset(text, '\x80', n);
    EXPECT_EQ(n, shortbytes::Length(text));
    for (size_t at = 0; at < n && at < 9; ++at)
    {
        text[at] = 0;
        EXPECT_EQ(at, shortbytes::Length(text)) << "n=" << n;
        text[at] = 'x';
    }
}

TEST(ShortBytes, FindNulTellsAZeroFromBytesWithTheHighBitSet)
{
    // Bytes 0x80 and 0x01..0xFF around a zero: the word test must not miss it.
    const char bytes[] = {'\x80', '\x01', '\xff', '\x80', '\x81', '\x00', '\x01', '\x80'};
    EXPECT_EQ(5u, shortbytes::FindNul(bytes, sizeof bytes));
    const char noZero[] = {'\x80', '\x80', '\x80', '\x80', '\x01', '\x01', '\x01', '\x01'};
    EXPECT_EQ(sizeof noZero, shortbytes::FindNul(noZero, sizeof noZero));
}

INSTANTIATE_TEST_SUITE_P(Lengths, ShortBytesTest, ::testing::ValuesIn(Lengths()));

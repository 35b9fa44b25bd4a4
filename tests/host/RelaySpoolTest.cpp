// The relay's disk spool: order, what a restart brings back, the bound with
// its count of dropped messages, files torn or damaged between runs, and a
// disk that fills up (a small tmpfs, mounted through tests/support/unix_helper.sh).
#include "CRelaySpool.h"
#include "CUnixMount.h"
#include "TavroTestSupport.h"
#include <gtest/gtest.h>
#include <string>

namespace
{
const uint32_t kMaxMessage = 8192;

std::string Message(uint64_t i, size_t size = 40)
{
    std::string m = "message " + std::to_string(i) + " ";
    m.resize(size > m.size() ? size : m.size(), '.');
    return m;
}

void AppendRange(CRelaySpool& spool, uint64_t from, uint64_t to, size_t size = 40)
{
    for (uint64_t i = from; i < to; ++i)
    {
        const std::string m = Message(i, size);
        spool.Append(m.data(), uint32_t(m.size()));
    }
    EXPECT_TRUE(spool.Flush());
}

// Hands out up to n messages; their texts, numbers in *numbers.
std::vector<std::string> Read(CRelaySpool& spool, size_t n,
                              std::vector<uint64_t>* numbers = nullptr)
{
    std::vector<std::string> out;
    const char* m = nullptr;
    uint32_t length = 0;
    uint64_t number = 0;
    while (out.size() < n && spool.Next(&m, &length, &number))
    {
        out.emplace_back(m, length);
        if (numbers)
            numbers->push_back(number);
    }
    return out;
}

std::vector<std::wstring> Segments(const CTestDir& dir)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW f;
    HANDLE h = FindFirstFileW((dir / L"*.spool").c_str(), &f);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do
        names.push_back(dir / f.cFileName);
    while (FindNextFileW(h, &f));
    FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
}

// Writes bytes at offset of path (-1: at its end).
void Patch(const std::wstring& path, long long offset, const std::string& bytes)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, f);
    LARGE_INTEGER at;
    at.QuadPart = offset;
    SetFilePointerEx(f, at, nullptr, offset < 0 ? FILE_END : FILE_BEGIN);
    if (offset < 0)
    {
        at.QuadPart = 0;
        SetFilePointerEx(f, at, nullptr, FILE_END);
    }
    DWORD wrote = 0;
    WriteFile(f, bytes.data(), DWORD(bytes.size()), &wrote, nullptr);
    CloseHandle(f);
}

class Spool : public ::testing::Test
{
protected:
    std::unique_ptr<CRelaySpool> OpenSpool(uint64_t limit = 64u << 20)
    {
        std::unique_ptr<CRelaySpool> s(new CRelaySpool(dir.Path(), limit, kMaxMessage));
        std::string why;
        EXPECT_TRUE(s->Open(&why)) << why;
        return s;
    }
    CTestDir dir;
};
} // namespace

TEST_F(Spool, HandsOutInOrderAndForgetsWhatWasTaken)
{
    std::unique_ptr<CRelaySpool> s = OpenSpool();
    AppendRange(*s, 0, 1000);
    EXPECT_EQ(1000u, s->Held());
    std::vector<uint64_t> numbers;
    const std::vector<std::string> first = Read(*s, 600, &numbers);
    ASSERT_EQ(600u, first.size());
    for (size_t i = 0; i < first.size(); ++i)
    {
        ASSERT_EQ(Message(i), first[i]);
        ASSERT_EQ(numbers[0] + i, numbers[i]);
    }
    s->Taken(numbers[399]);
    EXPECT_EQ(600u, s->Held());
    EXPECT_EQ(200u, s->InFlight());
    // After a reconnect the unanswered ones come again, then the rest.
    s->Rewind();
    const std::vector<std::string> again = Read(*s, 1000);
    ASSERT_EQ(600u, again.size());
    EXPECT_EQ(Message(400), again.front());
    EXPECT_EQ(Message(999), again.back());
    s->Taken(numbers[0] + 999);
    EXPECT_EQ(0u, s->Held());
    EXPECT_TRUE(Read(*s, 1).empty());
    // Messages appended while reading keep their order behind the others.
    AppendRange(*s, 1000, 1010);
    EXPECT_EQ(Message(1000), Read(*s, 1).at(0));
}

TEST_F(Spool, ARestartBringsBackEveryMessageNotTaken)
{
    uint64_t lastTaken = 0;
    {
        std::unique_ptr<CRelaySpool> s = OpenSpool(4u << 20);
        AppendRange(*s, 0, 30000, 100); // several segments
        std::vector<uint64_t> numbers;
        Read(*s, 12000, &numbers);
        lastTaken = numbers[9999];
        s->Taken(lastTaken);
        ASSERT_TRUE(s->Flush());
    }
    ASSERT_GT(Segments(dir).size(), 1u);
    std::unique_ptr<CRelaySpool> s = OpenSpool(4u << 20);
    EXPECT_EQ(20000u, s->Held());
    std::vector<uint64_t> numbers;
    const std::vector<std::string> rest = Read(*s, 30000, &numbers);
    ASSERT_EQ(20000u, rest.size());
    for (size_t i = 0; i < rest.size(); ++i)
        ASSERT_EQ(Message(10000 + i, 100), rest[i]);
    EXPECT_EQ(lastTaken + 1, numbers.front());
    // Taking everything leaves one segment, and a third run finds nothing.
    s->Taken(numbers.back());
    ASSERT_TRUE(s->Flush());
    EXPECT_EQ(1u, Segments(dir).size());
    s.reset();
    EXPECT_EQ(0u, OpenSpool(4u << 20)->Held());
}

TEST_F(Spool, AFullSpoolDropsItsOldestMessagesAndCountsThem)
{
    const uint64_t limit = 1u << 20;
    const uint64_t total = 40000; // about 4.6 MiB of 100-byte messages
    {
        std::unique_ptr<CRelaySpool> s = OpenSpool(limit);
        AppendRange(*s, 0, total, 100);
        EXPECT_LE(s->Bytes(), limit);
        EXPECT_GT(s->Dropped(), 0u);
        EXPECT_EQ(total, s->Held() + s->Dropped());
    }
    // The count survives a restart; what is left is the newest, in order.
    std::unique_ptr<CRelaySpool> s = OpenSpool(limit);
    const uint64_t dropped = s->Dropped();
    EXPECT_EQ(total, s->Held() + dropped);
    const std::vector<std::string> left = Read(*s, size_t(total));
    ASSERT_EQ(total - dropped, left.size());
    for (size_t i = 0; i < left.size(); ++i)
        ASSERT_EQ(Message(dropped + i, 100), left[i]);
    s->ClearDropped();
    ASSERT_TRUE(s->Flush());
    s.reset();
    EXPECT_EQ(0u, OpenSpool(limit)->Dropped());
}

TEST_F(Spool, MessagesInFlightWhenTheirSegmentIsDroppedAreNotHandedAgain)
{
    std::unique_ptr<CRelaySpool> s = OpenSpool(1u << 20);
    AppendRange(*s, 0, 2000, 100);
    std::vector<uint64_t> numbers;
    Read(*s, 500, &numbers);
    AppendRange(*s, 2000, 40000, 100); // the handed-out ones' segment goes
    s->Taken(numbers[100]);            // a late answer for a dropped one changes nothing
    s->Rewind();
    const std::vector<std::string> next = Read(*s, 1);
    ASSERT_EQ(1u, next.size());
    EXPECT_EQ(Message(s->Dropped(), 100), next[0]);
}

TEST_F(Spool, ATornLastMessageIsCutOffAndWritingGoesOn)
{
    {
        std::unique_ptr<CRelaySpool> s = OpenSpool();
        AppendRange(*s, 0, 100);
    }
    const std::vector<std::wstring> files = Segments(dir);
    ASSERT_EQ(1u, files.size());
    Patch(files[0], -1, std::string("\x28\x00\x00\x00garbage", 11)); // a header cut short
    std::unique_ptr<CRelaySpool> s = OpenSpool();
    EXPECT_EQ(100u, s->Held());
    AppendRange(*s, 100, 110);
    const std::vector<std::string> all = Read(*s, 200);
    ASSERT_EQ(110u, all.size());
    for (size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(Message(i), all[i]);
    EXPECT_EQ(0u, s->Dropped());
}

TEST_F(Spool, ADamagedSegmentCostsOnlyItsRestAndIsCounted)
{
    {
        std::unique_ptr<CRelaySpool> s = OpenSpool(1u << 20); // 128 KiB segments
        AppendRange(*s, 0, 2500, 100);
    }
    const std::vector<std::wstring> files = Segments(dir);
    ASSERT_GE(files.size(), 3u);
    Patch(files[0], 116 * 10 + 20, "XXXX"); // inside the eleventh message of the first file
    std::unique_ptr<CRelaySpool> s = OpenSpool(1u << 20);
    const std::vector<std::string> all = Read(*s, 3000);
    ASSERT_GT(all.size(), 10u);
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(Message(i, 100), all[i]);
    EXPECT_EQ(2500u, all.size() + s->Damaged());
    EXPECT_EQ(0u, s->Dropped()) << "damage is no lack of room";
    EXPECT_EQ(Message(2499, 100), all.back());
}

namespace
{
const uint64_t kRecordBytes = 16 + 100; // a 100-byte message and its header
const uint64_t kSegmentRecords = (128u << 10) / kRecordBytes; // of a 1 MiB spool

struct DamageCase
{
    const char* name;
    bool last;          // in the last segment, else in the first
    long long offset;   // where, from the file's start (-1: bytes appended)
    std::string bytes;  // written there; empty: the file is cut at offset
    uint64_t lost;      // of the segment's messages
};
void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.name;
}
class SpoolDamage : public Spool, public ::testing::WithParamInterface<DamageCase>
{
};

void Cut(const std::wstring& path, long long size)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, f);
    LARGE_INTEGER at;
    at.QuadPart = size;
    SetFilePointerEx(f, at, nullptr, FILE_BEGIN);
    SetEndOfFile(f);
    CloseHandle(f);
}
} // namespace

// Proves: whatever damage a segment meets between runs (a flipped byte, a
// cut, garbage behind it), in the last segment or one before it, the
// messages it costs are counted as damaged, exactly, and never as dropped;
// every other message comes in order, and new ones follow.
TEST_P(SpoolDamage, CostsAreCountedExactly)
{
    const DamageCase& c = GetParam();
    const uint64_t total = 3 * kSegmentRecords + 50; // the last segment holds 50
    {
        std::unique_ptr<CRelaySpool> s = OpenSpool(1u << 20);
        AppendRange(*s, 0, total, 100);
    }
    const std::vector<std::wstring> files = Segments(dir);
    ASSERT_EQ(4u, files.size());
    const std::wstring& file = c.last ? files.back() : files.front();
    if (c.bytes.empty())
        Cut(file, c.offset);
    else
        Patch(file, c.offset, c.bytes);
    std::unique_ptr<CRelaySpool> s = OpenSpool(1u << 20);
    AppendRange(*s, total, total + 20, 100);
    std::vector<uint64_t> numbers;
    const std::vector<std::string> all = Read(*s, size_t(2 * total), &numbers);
    EXPECT_EQ(c.lost, s->Damaged());
    EXPECT_EQ(0u, s->Dropped());
    ASSERT_EQ(total + 20 - c.lost, all.size());
    for (size_t i = 1; i < all.size(); ++i)
        ASSERT_LT(std::stoul(all[i - 1].substr(8)), std::stoul(all[i].substr(8))) << all[i];
    EXPECT_EQ(Message(total + 19, 100), all.back());
    for (size_t i = 1; i < numbers.size(); ++i)
        ASSERT_LT(numbers[i - 1], numbers[i]);
    s->ClearDamaged();
    ASSERT_TRUE(s->Flush());
    s.reset();
    EXPECT_EQ(0u, OpenSpool(1u << 20)->Damaged()) << "told once";
}

INSTANTIATE_TEST_SUITE_P(
    Damage, SpoolDamage,
    ::testing::Values(
        DamageCase{"LastFlippedByte", true, kRecordBytes * 20 + 30, "\x55", 30},
        DamageCase{"LastCutInAMessage", true, kRecordBytes * 40 + 7, "", 10},
        DamageCase{"LastCutToNothing", true, 0, "", 50},
        DamageCase{"LastGarbageBehind", true, -1, std::string(300, 'g'), 0},
        DamageCase{"LastGarbageOver", true, kRecordBytes * 45, std::string(200, 'g'), 5},
        DamageCase{"MiddleFlippedByte", false, kRecordBytes * 100 + 20, "\x55",
                   kSegmentRecords - 100},
        DamageCase{"MiddleCut", false, kRecordBytes * 500, "", kSegmentRecords - 500}),
    [](const ::testing::TestParamInfo<DamageCase>& i) { return std::string(i.param.name); });

namespace
{
// Creates an empty file in dir.
void Touch(const std::wstring& path)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, f);
    CloseHandle(f);
}
} // namespace

// Proves: a segment file whose name does not fit the spool (a number past any
// it gives, or an empty file that continues no segment) is moved aside as
// .bad and said, never taken into the counter: later messages all come, also
// after a restart, and nothing counts as waiting that is not there.
TEST_F(Spool, AStraySegmentNameIsMovedAsideAndNeverCounted)
{
    {
        std::unique_ptr<CRelaySpool> s = OpenSpool(1u << 20);
        AppendRange(*s, 0, 2 * kSegmentRecords, 100);
        std::vector<uint64_t> numbers;
        Read(*s, 10, &numbers);
        s->Taken(numbers.back());
        ASSERT_TRUE(s->Flush());
    }
    Touch(dir / L"ffffffffffffffff.spool");
    Touch(dir / L"0000000100000000.spool");
    std::unique_ptr<CRelaySpool> s = OpenSpool(1u << 20);
    EXPECT_EQ(2 * kSegmentRecords - 10, s->Held());
    const std::vector<std::string> notes = s->TakeNotes();
    ASSERT_EQ(2u, notes.size());
    std::string all;
    for (const std::string& n : notes)
        all += n + "\n";
    EXPECT_NE(std::string::npos,
              all.find("moved the spool file ffffffffffffffff.spool aside as "
                       "ffffffffffffffff.spool.bad: its number lies beyond any the spool gives"))
        << all;
    EXPECT_NE(std::string::npos,
              all.find("0000000100000000.spool.bad: it is empty and continues no segment"))
        << all;
    EXPECT_TRUE(tavro_test::FileExists(dir / L"ffffffffffffffff.spool.bad"));
    EXPECT_TRUE(tavro_test::FileExists(dir / L"0000000100000000.spool.bad"));
    AppendRange(*s, 2 * kSegmentRecords, 2 * kSegmentRecords + 20, 100);
    EXPECT_EQ(2 * kSegmentRecords + 10, s->Held());
    std::vector<uint64_t> numbers;
    const std::vector<std::string> got = Read(*s, size_t(4 * kSegmentRecords), &numbers);
    ASSERT_EQ(2 * kSegmentRecords + 10, got.size());
    EXPECT_EQ(Message(10, 100), got.front());
    EXPECT_EQ(Message(2 * kSegmentRecords + 19, 100), got.back());
    EXPECT_LT(numbers.back(), uint64_t(1) << 32);
    EXPECT_EQ(0u, s->Damaged());
    s.reset();
    // A lone stray file in a new folder gives no counter either.
    CTestDir fresh;
    Touch(fresh / L"fffffffffffffffe.spool");
    CRelaySpool f(fresh.Path(), 1u << 20, kMaxMessage);
    std::string why;
    ASSERT_TRUE(f.Open(&why)) << why;
    AppendRange(f, 0, 20, 100);
    EXPECT_EQ(20u, f.Held());
    EXPECT_EQ(20u, Read(f, 100).size());
}

TEST_F(Spool, OneSpoolAtATimePerFolder)
{
    std::unique_ptr<CRelaySpool> first = OpenSpool();
    CRelaySpool second(dir.Path(), 1u << 20, kMaxMessage);
    std::string why;
    EXPECT_FALSE(second.Open(&why));
    EXPECT_NE(std::string::npos, why.find("relay.state")) << why;
}

TEST(SpoolOnAFullDisk, MessagesThatCantBeWrittenAreCountedAndTheFileStaysWhole)
{
    CUnixMount disk("size=128k");
    if (!disk.Mounted())
        GTEST_SKIP() << "can't mount a tmpfs under /tmp here";
    const std::wstring folder = disk.WinPath() + L"\\Relay";
    const uint64_t total = 5000; // about 580 KB of messages for 128 KiB of disk
    uint64_t held = 0;
    {
        CRelaySpool s(folder, 1u << 20, kMaxMessage);
        std::string why;
        ASSERT_TRUE(s.Open(&why)) << why;
        bool failed = false;
        for (uint64_t i = 0; i < total; ++i)
        {
            const std::string m = Message(i, 100);
            s.Append(m.data(), uint32_t(m.size()));
            if (i % 100 == 99)
                failed = !s.Flush() || failed;
        }
        EXPECT_TRUE(failed);
        EXPECT_GT(s.Dropped(), 0u);
        EXPECT_EQ(total, s.Held() + s.Dropped());
        held = s.Held();
    }
    // What is in the files is whole and in order, and all of it.
    CRelaySpool s(folder, 1u << 20, kMaxMessage);
    std::string why;
    ASSERT_TRUE(s.Open(&why)) << why;
    EXPECT_EQ(held, s.Held());
    const std::vector<std::string> back = Read(s, size_t(total));
    ASSERT_EQ(held, back.size());
    for (size_t i = 1; i < back.size(); ++i)
        ASSERT_LT(std::stoul(back[i - 1].substr(8)), std::stoul(back[i].substr(8))) << back[i];
}

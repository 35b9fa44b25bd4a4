#include "CTestDir.h"
#include "CLogFile.h"
#include "CStopPoint.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <vector>

namespace
{
constexpr DWORD kMiB = 1048576;
constexpr DWORD kNoLimit = 0xFFFFFFFF;

int Write(CLogFile& file, const std::string& bytes)
{
    return file.CachedWrite(bytes.data(), static_cast<DWORD>(bytes.size()));
}
} // namespace

class LogFileTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.Valid()); }
    std::wstring At(const std::wstring& name) const { return m_dir / name; }

    CTestDir m_dir;
    CLogFile m_file;
};

struct LimitCase
{
    DWORD mebibytes;
    DWORD bytes;
};

class SizeLimitTable : public LogFileTest, public ::testing::WithParamInterface<LimitCase>
{
};

TEST_P(SizeLimitTable, ComputesTheLimit)
{
    ASSERT_EQ(1, m_file.Open(At(L"app.log").c_str(), CREATE_ALWAYS, GetParam().mebibytes, 0));
    EXPECT_EQ(GetParam().bytes, m_file.SizeLimit());
    m_file.Close();
}

INSTANTIATE_TEST_SUITE_P(Limits, SizeLimitTable,
                         ::testing::Values(LimitCase{0, 0}, LimitCase{1, kMiB},
                                           LimitCase{4094, 0xFFE00000u}, LimitCase{4095, 0},
                                           LimitCase{4096, 0}, LimitCase{kNoLimit, 0}));

TEST_F(LogFileTest, RollsToName1OnTheWriteAfterTheLimit)
{
    const std::wstring first = At(L"app.log");
    const std::wstring second = At(L"app_1.log");
    ASSERT_EQ(1, m_file.Open(first.c_str(), CREATE_ALWAYS, 1, 0));
    const std::string record(1000, 'r');
    for (int i = 0; i < 1048; ++i)
    {
        ASSERT_EQ(1, Write(m_file, record));
    }
    EXPECT_EQ(1048000, CTestDir::SizeOf(first));
    EXPECT_EQ(-1, CTestDir::SizeOf(second));

    // This write reaches the limit: it completes in app.log, then the file rolls.
    ASSERT_EQ(1, Write(m_file, record));
    EXPECT_EQ(1049000, CTestDir::SizeOf(first));
    EXPECT_EQ(0, CTestDir::SizeOf(second));
    EXPECT_EQ(1, m_file.RollIndex());

    ASSERT_EQ(1, Write(m_file, "next"));
    m_file.Close();
    EXPECT_EQ(1049000, CTestDir::SizeOf(first));
    EXPECT_EQ("next", CTestDir::ReadAll(second));
    EXPECT_EQ(first, std::wstring(m_file.Path()));
}

TEST_F(LogFileTest, CacheLargerThanLimitRollsPerCacheLoad)
{
    ASSERT_EQ(1, m_file.Open(At(L"app.log").c_str(), CREATE_ALWAYS, 1, 2 * kMiB));
    const std::string record(1000, 'c');
    // 2097 records fit the cache; nothing reaches the disk or rolls meanwhile.
    for (int i = 0; i < 2097; ++i)
    {
        ASSERT_EQ(1, Write(m_file, record));
    }
    EXPECT_EQ(0, CTestDir::SizeOf(At(L"app.log")));
    EXPECT_EQ(0, m_file.RollIndex());

    // The next one sends the cache out in one load, over the limit, and rolls.
    ASSERT_EQ(1, Write(m_file, record));
    EXPECT_EQ(2097000, CTestDir::SizeOf(At(L"app.log")));
    EXPECT_EQ(1, m_file.RollIndex());
    m_file.Close();
    EXPECT_EQ(1000, CTestDir::SizeOf(At(L"app_1.log")));
    EXPECT_EQ(2097000, CTestDir::SizeOf(At(L"app.log")));
}

TEST_F(LogFileTest, CreateModeTruncatesAndReplacesName1)
{
    ASSERT_TRUE(CTestDir::WriteAll(At(L"app.log"), "old text"));
    ASSERT_TRUE(CTestDir::WriteAll(At(L"app_1.log"), "earlier run"));
    ASSERT_EQ(1, m_file.Open(At(L"app.log").c_str(), CREATE_ALWAYS, 1, 0));
    EXPECT_EQ(0, CTestDir::SizeOf(At(L"app.log")));

    ASSERT_EQ(1, Write(m_file, std::string(kMiB, 'x')));
    ASSERT_EQ(1, Write(m_file, "new"));
    m_file.Close();
    EXPECT_EQ(std::string(kMiB, 'x'), CTestDir::ReadAll(At(L"app.log")));
    EXPECT_EQ("new", CTestDir::ReadAll(At(L"app_1.log")));
}

TEST_F(LogFileTest, AppendBelowTheLimitContinuesAtTheEnd)
{
    ASSERT_TRUE(CTestDir::WriteAll(At(L"app.log"), "hello\r\n"));
    ASSERT_EQ(1, m_file.Open(At(L"app.log").c_str(), OPEN_ALWAYS, 1, 4096));
    EXPECT_EQ(0, m_file.RollIndex());
    ASSERT_EQ(1, Write(m_file, "world\r\n"));
    m_file.Close();
    EXPECT_EQ("hello\r\nworld\r\n", CTestDir::ReadAll(At(L"app.log")));
}

TEST_F(LogFileTest, AppendWithoutLimitKeepsAnyFile)
{
    ASSERT_TRUE(CTestDir::WriteAll(At(L"app.log"), std::string(kMiB, 'a')));
    ASSERT_EQ(1, m_file.Open(At(L"app.log").c_str(), OPEN_ALWAYS, kNoLimit, 0));
    ASSERT_EQ(1, Write(m_file, "b"));
    m_file.Close();
    EXPECT_EQ(int64_t(kMiB) + 1, CTestDir::SizeOf(At(L"app.log")));
}

// Append mode, app.log at its 1 MiB limit: writing starts in app_(max + 1).
struct ScanCase
{
    const char* name;
    std::vector<const wchar_t*> present; // "dir:" names a folder
    int expectedIndex;
};

class AppendAtLimitScan : public LogFileTest, public ::testing::WithParamInterface<ScanCase>
{
};

TEST_P(AppendAtLimitScan, StartsAfterTheHighestIndex)
{
    const ScanCase& c = GetParam();
    const std::string full(kMiB, 'f');
    ASSERT_TRUE(CTestDir::WriteAll(At(L"app.log"), full));
    for (const wchar_t* name : c.present)
    {
        const std::wstring text = name;
        if (text.compare(0, 4, L"dir:") == 0)
        {
            ASSERT_TRUE(CreateDirectoryW(At(text.substr(4)).c_str(), nullptr));
        }
        else
        {
            ASSERT_TRUE(CTestDir::WriteAll(At(text), "keep"));
        }
    }

    ASSERT_EQ(1, m_file.Open(At(L"app.log").c_str(), OPEN_ALWAYS, 1, 0));
    EXPECT_EQ(c.expectedIndex, m_file.RollIndex());
    ASSERT_EQ(1, Write(m_file, "new"));
    m_file.Close();

    EXPECT_EQ("new", CTestDir::ReadAll(At(L"app_" + std::to_wstring(c.expectedIndex) + L".log")));
    EXPECT_EQ(full, CTestDir::ReadAll(At(L"app.log")));
    for (const wchar_t* name : c.present)
    {
        if (std::wstring(name).compare(0, 4, L"dir:") != 0)
        {
            EXPECT_EQ("keep", CTestDir::ReadAll(At(name)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppendAtLimitScan,
    ::testing::Values(
        ScanCase{"NoNumberedFiles", {}, 1},
        ScanCase{"AnyExtensionAnyPrefix", {L"app_1.log", L"app_7.txt", L"myapp_9.log"}, 10},
        ScanCase{"DateNamedFile", {L"app_2024_03_05.log"}, 2025},
        ScanCase{"CaseSensitive", {L"App_5.log"}, 1},
        ScanCase{"NoDigits", {L"app_x.log", L"other.log"}, 1},
        ScanCase{"NegativeNeverWins", {L"app_-4.log", L"app_2.log"}, 3},
        ScanCase{"FoldersIgnored", {L"dir:app_50", L"app_3.log"}, 4}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

TEST_F(LogFileTest, AppendOverFourGiBRollsAtOpen)
{
    // A sparse file of 4 GiB + 16 bytes: its low size word alone is below the limit.
    {
        HANDLE big = CreateFileW(At(L"app.log").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, big);
        LARGE_INTEGER end;
        end.QuadPart = (1LL << 32) + 16;
        const bool grown =
            SetFilePointerEx(big, end, nullptr, FILE_BEGIN) && SetEndOfFile(big) != FALSE;
        CloseHandle(big);
        if (!grown)
            GTEST_SKIP() << "the file system can't hold a sparse 4 GiB file";
    }
    ASSERT_EQ(1, m_file.Open(At(L"app.log").c_str(), OPEN_ALWAYS, 1, 0));
    EXPECT_EQ(1, m_file.RollIndex());
    ASSERT_EQ(1, Write(m_file, "after"));
    m_file.Close();
    EXPECT_EQ("after", CTestDir::ReadAll(At(L"app_1.log")));
    EXPECT_EQ((1LL << 32) + 16, CTestDir::SizeOf(At(L"app.log")));
}

TEST_F(LogFileTest, AppendFirstRollOverContinuesAfterTheHighestIndex)
{
    ASSERT_TRUE(CTestDir::WriteAll(At(L"app.log"), "start"));
    ASSERT_TRUE(CTestDir::WriteAll(At(L"app_1.log"), "run one"));
    ASSERT_TRUE(CTestDir::WriteAll(At(L"app_3.log"), "run three"));
    ASSERT_EQ(1, m_file.Open(At(L"app.log").c_str(), OPEN_ALWAYS, 1, 0));
    EXPECT_EQ(0, m_file.RollIndex());

    ASSERT_EQ(1, Write(m_file, std::string(kMiB, 'x')));
    EXPECT_EQ(4, m_file.RollIndex());
    ASSERT_EQ(1, Write(m_file, std::string(kMiB, 'y')));
    EXPECT_EQ(5, m_file.RollIndex());
    ASSERT_EQ(1, Write(m_file, "z"));
    m_file.Close();

    EXPECT_EQ("run one", CTestDir::ReadAll(At(L"app_1.log")));
    EXPECT_EQ("run three", CTestDir::ReadAll(At(L"app_3.log")));
    EXPECT_EQ(-1, CTestDir::SizeOf(At(L"app_2.log")));
    EXPECT_EQ("start" + std::string(kMiB, 'x'), CTestDir::ReadAll(At(L"app.log")));
    EXPECT_EQ(std::string(kMiB, 'y'), CTestDir::ReadAll(At(L"app_4.log")));
    EXPECT_EQ("z", CTestDir::ReadAll(At(L"app_5.log")));
}

TEST_F(LogFileTest, RollOverNamesKeepTheDateSuffix)
{
    const std::wstring first = At(L"app_2024_03_05.log");
    ASSERT_EQ(1, m_file.Open(first.c_str(), CREATE_ALWAYS, 1, 0));
    ASSERT_EQ(1, Write(m_file, std::string(kMiB, 'd')));
    ASSERT_EQ(1, Write(m_file, "rolled"));
    m_file.Close();
    EXPECT_EQ("rolled", CTestDir::ReadAll(At(L"app_2024_03_05_1.log")));
}

// Cache of 100 bytes, no limit: two writes, then what is on disk.
struct CacheCase
{
    const char* name;
    DWORD first;
    DWORD second;
    int64_t onDiskAfterFirst;
    int64_t onDiskAfterSecond;
};

class CacheBoundary : public LogFileTest, public ::testing::WithParamInterface<CacheCase>
{
};

TEST_P(CacheBoundary, WritesTheCacheOutAtTheBoundary)
{
    const CacheCase& c = GetParam();
    const std::wstring path = At(L"app.log");
    ASSERT_EQ(1, m_file.Open(path.c_str(), CREATE_ALWAYS, 0, 100));
    const std::string a(c.first, 'a'), b(c.second, 'b');
    ASSERT_EQ(1, Write(m_file, a));
    EXPECT_EQ(c.onDiskAfterFirst, CTestDir::SizeOf(path));
    ASSERT_EQ(1, Write(m_file, b));
    EXPECT_EQ(c.onDiskAfterSecond, CTestDir::SizeOf(path));
    m_file.Close();
    EXPECT_EQ(a + b, CTestDir::ReadAll(path));
}

INSTANTIATE_TEST_SUITE_P(Cases, CacheBoundary,
                         ::testing::Values(CacheCase{"FillPlusLengthBelow", 60, 39, 0, 0},
                                           CacheCase{"FillPlusLengthEqual", 60, 40, 0, 60},
                                           CacheCase{"FillPlusLengthAbove", 60, 41, 0, 60},
                                           CacheCase{"LengthAboveCache", 60, 101, 0, 161},
                                           CacheCase{"LengthEqualsCacheFillsItExactly", 100, 1, 0,
                                                     100},
                                           CacheCase{"LengthAboveEmptyCache", 101, 1, 101, 101}),
                         [](const ::testing::TestParamInfo<CacheCase>& info)
                         { return std::string(info.param.name); });

TEST_F(LogFileTest, CacheSizeZeroWritesEveryRecordAtOnce)
{
    const std::wstring path = At(L"app.log");
    ASSERT_EQ(1, m_file.Open(path.c_str(), CREATE_ALWAYS, 0, 0));
    EXPECT_EQ(0u, m_file.CacheSize());
    ASSERT_EQ(1, Write(m_file, "0123456789"));
    EXPECT_EQ(10, CTestDir::SizeOf(path));
    ASSERT_EQ(1, Write(m_file, "abcde"));
    EXPECT_EQ(15, CTestDir::SizeOf(path));
    EXPECT_EQ(1, m_file.Flush());
    m_file.Close();
    EXPECT_EQ("0123456789abcde", CTestDir::ReadAll(path));
}

TEST_F(LogFileTest, FlushWritesTheCacheAndKeepsTheFileOpen)
{
    const std::wstring path = At(L"app.log");
    ASSERT_EQ(1, m_file.Open(path.c_str(), CREATE_ALWAYS, 0, 4096));
    EXPECT_EQ(4096u, m_file.CacheSize());
    ASSERT_EQ(1, Write(m_file, "cached"));
    EXPECT_EQ(0, CTestDir::SizeOf(path));
    EXPECT_EQ(1, m_file.Flush());
    EXPECT_EQ("cached", CTestDir::ReadAll(path));
    EXPECT_EQ(1, m_file.Flush());
    ASSERT_EQ(1, Write(m_file, "+more"));
    m_file.Close();
    EXPECT_EQ("cached+more", CTestDir::ReadAll(path));
}

TEST_F(LogFileTest, WriteAfterFailedRollOverReturnsZero)
{
    // Another handle holds app_1.log without sharing, so the roll-over can't create it.
    HANDLE holder = CreateFileW(At(L"app_1.log").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);
    ASSERT_EQ(1, m_file.Open(At(L"app.log").c_str(), CREATE_ALWAYS, 1, 0));
    EXPECT_EQ(0, Write(m_file, std::string(kMiB, 'x')));
    EXPECT_FALSE(m_file.IsOpen());
    EXPECT_EQ(0, Write(m_file, "lost"));
    EXPECT_EQ(0, m_file.Flush());
    m_file.Close();
    CloseHandle(holder);
    EXPECT_EQ(int64_t(kMiB), CTestDir::SizeOf(At(L"app.log")));

    // The next Open starts over with the first file.
    ASSERT_EQ(1, m_file.Open(At(L"app.log").c_str(), OPEN_ALWAYS, 2, 0));
    EXPECT_EQ(0, m_file.RollIndex());
    EXPECT_EQ(1, Write(m_file, "again"));
    m_file.Close();
}

TEST_F(LogFileTest, RollOverNameTooLongIsRefused)
{
    // The first file's path takes all 259 characters; name_1 would need 261.
    const size_t used = m_dir.Path().size() + 1 + 4;
    ASSERT_LT(used, 250u);
    const std::wstring path = At(std::wstring(259 - used, L'n') + L".log");
    ASSERT_EQ(259u, path.size());
    ASSERT_EQ(1, m_file.Open(path.c_str(), CREATE_ALWAYS, 1, 0));
    EXPECT_EQ(0, Write(m_file, std::string(kMiB, 'x')));
    EXPECT_FALSE(m_file.IsOpen());
    EXPECT_EQ(0, Write(m_file, "lost"));
    m_file.Close();

    // Nothing was written under a cut name: the folder holds the one file.
    int files = 0;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((m_dir.Path() + L"\\*").c_str(), &entry);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    do
    {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            ++files;
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    EXPECT_EQ(1, files);
}

TEST_F(LogFileTest, OpenAgainFlushesAndClosesTheFirstFile)
{
    ASSERT_EQ(1, m_file.Open(At(L"one.log").c_str(), CREATE_ALWAYS, 0, 4096));
    ASSERT_EQ(1, Write(m_file, "first"));
    ASSERT_EQ(1, m_file.Open(At(L"two.log").c_str(), CREATE_ALWAYS, 0, 4096));
    EXPECT_EQ("first", CTestDir::ReadAll(At(L"one.log")));
    // one.log is no longer held: it can be opened without sharing.
    HANDLE exclusive = CreateFileW(At(L"one.log").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, exclusive);
    CloseHandle(exclusive);
    ASSERT_EQ(1, Write(m_file, "second"));
    m_file.Close();
    EXPECT_EQ("second", CTestDir::ReadAll(At(L"two.log")));
}

TEST_F(LogFileTest, PathCopyNeverPassesTheDestination)
{
    EXPECT_STREQ(L"", m_file.Path());
    const std::wstring path = At(L"app.log");
    ASSERT_EQ(1, m_file.Open(path.c_str(), CREATE_ALWAYS, 0, 0));
    EXPECT_EQ(path, std::wstring(m_file.Path()));

    std::vector<wchar_t> buffer(path.size() + 8, L'#');
    EXPECT_EQ(1, m_file.CopyPath(buffer.data(), path.size() + 1));
    EXPECT_EQ(path, std::wstring(buffer.data()));
    EXPECT_EQ(L'#', buffer[path.size() + 1]);

    std::fill(buffer.begin(), buffer.end(), L'#');
    EXPECT_EQ(0, m_file.CopyPath(buffer.data(), path.size()));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](wchar_t c) { return c == L'#'; }));
    EXPECT_EQ(0, m_file.CopyPath(nullptr, 100));
    m_file.Close();
    // The path stays readable after Close.
    EXPECT_EQ(path, std::wstring(m_file.Path()));
}

TEST_F(LogFileTest, ClosedFileRefusesWrites)
{
    EXPECT_EQ(0, Write(m_file, "nothing open"));
    EXPECT_EQ(0, m_file.Flush());
    m_file.Close();
    m_file.Close();
    EXPECT_EQ(0, Write(m_file, "still closed"));
}

// Proves: the cache falls due for writing once its oldest byte (not its newest)
// has waited the interval, at once with an interval of 0, never while empty;
// WriteOut writes it and the file stays open.
TEST_F(LogFileTest, WriteOutFallsDueOnceTheOldestCachedByteHasWaited)
{
    const std::wstring path = At(L"app.log");
    ASSERT_EQ(1, m_file.Open(path.c_str(), CREATE_ALWAYS, kNoLimit, 4096));
    EXPECT_EQ(INFINITE, m_file.WriteOutDue(200));
    ASSERT_EQ(1, Write(m_file, "first\r\n"));
    const DWORD due = m_file.WriteOutDue(200);
    EXPECT_GT(due, 0u);
    EXPECT_LE(due, 200u);
    EXPECT_EQ(0u, m_file.WriteOutDue(0));
    Sleep(250);
    ASSERT_EQ(1, Write(m_file, "second\r\n"));
    EXPECT_EQ(0u, m_file.WriteOutDue(200)) << "the oldest byte counts";
    EXPECT_EQ("", CTestDir::ReadAll(path));
    ASSERT_EQ(1, m_file.WriteOut());
    EXPECT_EQ(INFINITE, m_file.WriteOutDue(200));
    EXPECT_EQ("first\r\nsecond\r\n", CTestDir::ReadAll(path));
    ASSERT_EQ(1, Write(m_file, "third\r\n"));
    m_file.Close();
    EXPECT_EQ("first\r\nsecond\r\nthird\r\n", CTestDir::ReadAll(path));
}

// Proves: two writers appending to one file (two handles, as two processes
// have) each write their loads at the file's real end: every line of both is
// there once, whole, and nothing is overwritten.
TEST_F(LogFileTest, TwoAppendingWritersKeepEachOthersLines)
{
    const std::wstring path = At(L"app.log");
    CLogFile other;
    ASSERT_EQ(1, m_file.Open(path.c_str(), OPEN_ALWAYS, kNoLimit, 64));
    ASSERT_EQ(1, other.Open(path.c_str(), OPEN_ALWAYS, kNoLimit, 64));
    std::vector<std::string> lines;
    for (int i = 0; i < 200; ++i)
    {
        const std::string a = "a" + std::to_string(i) + " from the first\r\n";
        const std::string b = "b" + std::to_string(i) + " from the other one\r\n";
        ASSERT_EQ(1, Write(m_file, a));
        ASSERT_EQ(1, Write(other, b));
        lines.push_back(a);
        lines.push_back(b);
    }
    m_file.Close();
    other.Close();
    const std::string text = CTestDir::ReadAll(path);
    size_t total = 0;
    for (const std::string& line : lines)
    {
        EXPECT_NE(std::string::npos, text.find(line)) << line;
        total += line.size();
    }
    EXPECT_EQ(total, text.size());
}

// Proves: in append mode the size limit counts the file's real size, which
// both writers fill; the second writer to pass it joins the numbered file that
// the first rolled over to (it is being written now) instead of starting one
// of its own.
TEST_F(LogFileTest, AppendingWritersRollOverTogetherOnTheRealSize)
{
    const std::wstring path = At(L"app.log");
    CLogFile other;
    ASSERT_EQ(1, m_file.Open(path.c_str(), OPEN_ALWAYS, 1, 0));
    ASSERT_EQ(1, other.Open(path.c_str(), OPEN_ALWAYS, 1, 0));
    const std::string half(kMiB / 2, 'h');
    ASSERT_EQ(1, Write(m_file, half));
    ASSERT_EQ(1, Write(other, half));
    EXPECT_EQ(1, other.RollIndex()) << "its own half alone would not roll it over";
    EXPECT_EQ(0, m_file.RollIndex());
    ASSERT_EQ(1, Write(m_file, "x"));
    EXPECT_EQ(1, m_file.RollIndex());
    ASSERT_EQ(1, Write(m_file, "from the first "));
    ASSERT_EQ(1, Write(other, "from the other"));
    m_file.Close();
    other.Close();
    EXPECT_EQ(int64_t(kMiB) + 1, CTestDir::SizeOf(path));
    EXPECT_EQ("from the first from the other", CTestDir::ReadAll(At(L"app_1.log")));
    EXPECT_EQ(-1, CTestDir::SizeOf(At(L"app_2.log")));
}

// The ways a tagged text goes in: into the cache, through to the file past a
// full cache, and through with no cache at all.
struct TakenCase
{
    const char* name;
    DWORD cacheBytes;
    size_t before; // bytes cached ahead of the tagged text
    size_t length; // the tagged text's
};

class TaggedWrite : public LogFileTest, public ::testing::WithParamInterface<TakenCase>
{
};

// Proves: the text written last with a tag counts as taken whichever way it
// went in, and stays taken while the cache goes out to the file (the exit path
// must not write it again); a later write, ForgetTaken and a closed file leave
// nothing taken, and another tag is never taken for it.
TEST_P(TaggedWrite, CountsAsTakenUntilForgotten)
{
    const TakenCase& c = GetParam();
    const std::wstring path = At(L"app.log");
    ASSERT_EQ(1, m_file.Open(path.c_str(), CREATE_ALWAYS, 0, c.cacheBytes));
    int record = 0, other = 0;
    if (c.before)
    {
        ASSERT_EQ(1, Write(m_file, std::string(c.before, 'b')));
    }
    EXPECT_FALSE(m_file.HasTaken(&record));
    const std::string text(c.length, 't');
    ASSERT_EQ(1, m_file.CachedWrite(text.data(), DWORD(text.size()), &record));
    EXPECT_TRUE(m_file.HasTaken(&record));
    EXPECT_FALSE(m_file.HasTaken(&other));
    EXPECT_FALSE(m_file.HasTaken(nullptr));
    ASSERT_EQ(1, m_file.WriteOut());
    EXPECT_TRUE(m_file.HasTaken(&record)) << "the text went out with the cache";
    EXPECT_EQ(int64_t(c.before + c.length), CTestDir::SizeOf(path));

    ASSERT_EQ(1, m_file.CachedWrite(text.data(), DWORD(text.size()), &record));
    ASSERT_EQ(1, Write(m_file, "untagged"));
    EXPECT_FALSE(m_file.HasTaken(&record)) << "the tag names the last text only";
    ASSERT_EQ(1, m_file.CachedWrite(text.data(), DWORD(text.size()), &record));
    m_file.ForgetTaken();
    EXPECT_FALSE(m_file.HasTaken(&record));
    m_file.Close();
    EXPECT_EQ(0, m_file.CachedWrite(text.data(), DWORD(text.size()), &record));
    EXPECT_FALSE(m_file.HasTaken(&record));
}

INSTANTIATE_TEST_SUITE_P(Ways, TaggedWrite,
                         ::testing::Values(TakenCase{"IntoTheCache", 4096, 100, 50},
                                           TakenCase{"PastAFullCache", 4096, 4000, 200},
                                           TakenCase{"LargerThanTheCache", 4096, 100, 5000},
                                           TakenCase{"WithoutACache", 0, 0, 50}),
                         [](const ::testing::TestParamInfo<TakenCase>& i)
                         { return std::string(i.param.name); });

struct EndCase
{
    const char* name;
    int point;
    bool throughRecord; // a record larger than the cache, written through; else a cache load
    bool large = false;  // a load and a record of several write calls each
    bool append = false; // append mode: another writer of the file writes after the settle
};

class WriterEnded : public LogFileTest, public ::testing::WithParamInterface<EndCase>
{
};

// Proves: a writer ended at any of the points of a write where its count of
// what got out lags the file leaves a file that TakeOver settles: the load or
// the record is in the file exactly once (a record ended between two pieces
// of its write not at all, and not counted as taken), a record written
// through counts as taken (so the exit path does not write it again), and
// the exit path's own writes after it follow it whole. In append mode the
// settled file ends at a line end, so that another writer's line that comes
// next stands alone.
TEST_P(WriterEnded, TakeOverWritesNothingTwice)
{
    const EndCase& c = GetParam();
    const std::wstring path = At(L"app.log");
    ASSERT_EQ(1, m_file.Open(path.c_str(), c.append ? OPEN_ALWAYS : CREATE_ALWAYS, 0,
                             c.large ? 1u << 20 : 4096));
    std::string load = "line one\r\nline two\r\n";
    if (c.large)
        for (int i = 0; load.size() < 600 * 1024; ++i)
            load += "line " + std::to_string(i) + std::string(90, 'l') + "\r\n";
    const std::string record = std::string(c.large ? 1536 * 1024 : 5000, 'r') + "\r\n";
    const bool taken = c.throughRecord && c.point != CLogFile::kStopAfterPiece;
    int tag = 0;
    ASSERT_EQ(1, Write(m_file, load));
    if (c.throughRecord)
    {
        ASSERT_EQ(1, m_file.WriteOut()); // the stop points are then the record's own
    }
    struct Writer
    {
        CLogFile* file;
        const std::string* record;
        int* tag;
        bool through;
        static DWORD WINAPI Run(void* p)
        {
            const Writer* w = static_cast<const Writer*>(p);
            if (w->through)
                (void)w->file->CachedWrite(w->record->data(), DWORD(w->record->size()), w->tag);
            else
                (void)w->file->WriteOut();
            return 0;
        }
    } job{&m_file, &record, &tag, c.throughRecord};
    CStopPoint stop(c.point, &CLogFile::SetStopHook);
    ASSERT_TRUE(stop.RunAndEnd(&Writer::Run, &job)) << "the stop point was not reached";

    ASSERT_EQ(1, m_file.TakeOver());
    EXPECT_EQ(taken, m_file.HasTaken(&tag));
    std::string expected = load + (taken ? record : "");
    if (c.append)
    {
        const std::string settled = CTestDir::ReadAll(path);
        ASSERT_FALSE(settled.empty());
        EXPECT_EQ('\n', settled.back()) << "a cut line would run into the other writer's";
        ASSERT_TRUE(expected.compare(0, settled.size(), settled) == 0);
        CLogFile other;
        ASSERT_EQ(1, other.Open(path.c_str(), OPEN_ALWAYS, 0, 0));
        ASSERT_EQ(1, Write(other, "other\r\n"));
        other.Close();
        expected = settled + "other\r\n" + expected.substr(settled.size());
    }
    ASSERT_EQ(1, Write(m_file, "after\r\n"));
    EXPECT_EQ(1, m_file.Flush());
    m_file.Close();
    EXPECT_TRUE(expected + "after\r\n" == CTestDir::ReadAll(path));
}

INSTANTIATE_TEST_SUITE_P(
    Points, WriterEnded,
    ::testing::Values(EndCase{"LoadWritten", CLogFile::kStopAfterWrite, false},
                      EndCase{"LoadCounted", CLogFile::kStopAfterCount, false},
                      EndCase{"LoadDone", CLogFile::kStopAfterDone, false},
                      EndCase{"LoadOut", CLogFile::kStopAfterLoadOut, false},
                      EndCase{"LoadFillReset", CLogFile::kStopAfterFillReset, false},
                      EndCase{"RecordWritten", CLogFile::kStopAfterWrite, true},
                      EndCase{"RecordCounted", CLogFile::kStopAfterCount, true},
                      EndCase{"RecordDone", CLogFile::kStopAfterDone, true},
                      EndCase{"LargeLoadBetweenPieces", CLogFile::kStopAfterPiece, false, true},
                      EndCase{"LargeLoadCounted", CLogFile::kStopAfterCount, false, true},
                      EndCase{"LargeRecordBetweenPieces", CLogFile::kStopAfterPiece, true, true},
                      EndCase{"LargeRecordCounted", CLogFile::kStopAfterCount, true, true},
                      EndCase{"AppendedLoadBetweenPieces", CLogFile::kStopAfterPiece, false, true, true},
                      EndCase{"AppendedLoadCounted", CLogFile::kStopAfterCount, false, true, true},
                      EndCase{"AppendedRecordBetweenPieces", CLogFile::kStopAfterPiece, true, true, true}),
    [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

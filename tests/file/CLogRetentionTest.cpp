// The names that count as a log's own files, the day names of a log with a
// file each day, and the pass that deletes the oldest of them.
#include "CDailyName.h"
#include "CLogNameSet.h"
#include "CLogRetention.h"
#include "CTestDir.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <vector>

namespace
{
// Fills only the fields given; the braces leave minutes, seconds, milliseconds and wDayOfWeek at
// zero. The default hour of 12 puts a day well away from midnight, so tests that care about the
// edge pass 0 or 23 themselves.
SYSTEMTIME Day(WORD year, WORD month, WORD day, WORD hour = 12)
{
    SYSTEMTIME t{};
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wHour = hour;
    return t;
}

// Last write time: minutes after a fixed moment.
void SetWritten(const std::wstring& path, int minutes)
{
    // Changing a file's times needs FILE_WRITE_ATTRIBUTES and no access to its data. OPEN_EXISTING
    // makes a mistyped name fail here instead of creating a new empty file that the later folder
    // listing would show.
    HANDLE file =
        CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    // A failed ASSERT returns from this helper alone, which is why the helper returns void. The
    // calling test is marked as failed but runs on.
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    SYSTEMTIME base = Day(2024, 1, 1);
    FILETIME time;
    SystemTimeToFileTime(&base, &time);
    ULARGE_INTEGER ticks;
    ticks.LowPart = time.dwLowDateTime;
    ticks.HighPart = time.dwHighDateTime;
    // FILETIME counts steps of 100 ns, so one minute is 60 * 10,000,000 = 600,000,000 of them.
    // From 8 minutes on, the product (4,800,000,000) no longer fits 32 bits, so the sum is done on
    // the joined 64-bit value, where the carry reaches the high half.
    ticks.QuadPart += uint64_t(minutes) * 600000000ull;
    time.dwLowDateTime = ticks.LowPart;
    time.dwHighDateTime = ticks.HighPart;
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
    CloseHandle(file);
}
} // namespace

// One row of the name table. dated goes to CLogNameSet::Set and picks which kind of name counts;
// date and number are compared only when ours is true.
struct NameCase
{
    const wchar_t* name;
    bool dated;
    bool ours;
    uint32_t date, number;
};

// Yes and No keep the table short: Yes fills ours with true and takes the values expected back, No
// fills them with zeros that the test doesn't look at.
NameCase Yes(const wchar_t* name, bool dated, uint32_t date, uint32_t number)
{
    return NameCase{name, dated, true, date, number};
}

NameCase No(const wchar_t* name, bool dated)
{
    return NameCase{name, dated, false, 0, 0};
}

class NameSetTable : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(NameSetTable, TellsTheLogsOwnNamesFromLookAlikes)
{
    const NameCase& c = GetParam();
    CLogNameSet names;
    // 3 is the length of "app" without its NUL.
    ASSERT_TRUE(names.Set(L"app", 3, L".log", c.dated));
    // Starts at 99 so that a field Match leaves alone can't pass for an expected 0, as in the row
    // for app.log, which wants 0 for both.
    CLogNameSet::Member member{99, 99};
    ASSERT_EQ(c.ours, names.Match(c.name, &member));
    if (c.ours)
    {
        EXPECT_EQ(c.date, member.date);
        EXPECT_EQ(c.number, member.number);
    }
}

// The rows sit at the edges of the rules. A number runs from 1 to 2147483647 (2^31 - 1) without
// leading zeros or a sign, and letter case doesn't matter. In a dated set the day must exist in
// the calendar: 2024-02-29 passes and 2023-02-29 doesn't. It comes back as year * 10000 + month *
// 100 + day, so 2024_03_05 gives 20240305, and a further _12 gives number 12. The two kinds don't
// mix: app.log and app_1.log are refused when dated, app_2024_03_05.log when not.
INSTANTIATE_TEST_SUITE_P(
    Names, NameSetTable,
    ::testing::Values(
        Yes(L"app.log", false, 0, 0), Yes(L"app_1.log", false, 0, 1),
        Yes(L"app_2147483647.log", false, 0, 2147483647), Yes(L"APP_3.LOG", false, 0, 3),
        No(L"app_01.log", false), No(L"app_0.log", false), No(L"app_2147483648.log", false),
        No(L"app_99999999999.log", false), No(L"app_-1.log", false), No(L"app_+1.log", false),
        No(L"app_1a.log", false), No(L"app_.log", false), No(L"app_1.txt", false),
        No(L"app_1.log.bak", false), No(L"myapp_1.log", false), No(L"app-1.log", false),
        No(L"app_1_2.log", false), No(L"app_2024_03_05.log", false), No(L"app", false),
        Yes(L"app_2024_03_05.log", true, 20240305, 0),
        Yes(L"app_2024_03_05_12.log", true, 20240305, 12),
        Yes(L"app_2024_02_29.log", true, 20240229, 0), No(L"app_2023_02_29.log", true),
        No(L"app_2024_13_01.log", true), No(L"app_2024_04_31.log", true),
        No(L"app_2024_3_05.log", true), No(L"app_2024_03_05_01.log", true),
        No(L"app_2024_03_05_x.log", true), No(L"app_1.log", true), No(L"app.log", true),
        No(L"app_2024_03_05.txt", true)));

TEST(NameSet, WorksForNamesWithoutExtension)
{
    CLogNameSet names;
    ASSERT_TRUE(names.Set(L"trace", 5, L"", false));
    EXPECT_TRUE(names.Match(L"trace_4", nullptr));
    EXPECT_TRUE(names.Match(L"trace", nullptr));
    EXPECT_FALSE(names.Match(L"trace_4.log", nullptr));
}

TEST(DailyName, FollowsLaterDaysOnlyAndNamesTheirFiles)
{
    CDailyName daily;
    // Only a name that carries the given day's suffix before its extension.
    EXPECT_FALSE(daily.Start(L"C:\\logs\\app.log", Day(2024, 3, 5)));
    // The suffix has the right form but is for the 4th while the given day is the 5th, so Start
    // must compare the date and not just its shape.
    EXPECT_FALSE(daily.Start(L"C:\\logs\\app_2024_03_04.log", Day(2024, 3, 5)));
    ASSERT_TRUE(daily.Start(L"C:\\logs\\app_2024_03_05.log", Day(2024, 3, 5)));

    // Only the day counts: 23:00 on the same day is not later, while 00:00 on the next day is.
    EXPECT_FALSE(daily.IsLater(Day(2024, 3, 5, 23)));
    EXPECT_FALSE(daily.IsLater(Day(2024, 3, 4))); // a clock put back keeps the file
    EXPECT_TRUE(daily.IsLater(Day(2024, 3, 6, 0)));
    EXPECT_TRUE(daily.IsLater(Day(2025, 1, 1)));

    wchar_t path[MAX_PATH];
    // Advance does two things: it writes the new day's path and makes that day the followed one.
    // That is why 23:00 on the 6th, later than the 5th a moment ago, is no longer later below.
    ASSERT_TRUE(daily.Advance(Day(2024, 3, 6, 0), path));
    EXPECT_STREQ(L"C:\\logs\\app_2024_03_06.log", path);
    EXPECT_FALSE(daily.IsLater(Day(2024, 3, 6, 23)));

    CLogNameSet names;
    // The set built from a daily name is a dated one. It takes files of other days too, even of an
    // earlier year, but not the plain numbered app_7.log.
    ASSERT_TRUE(daily.NameSet(&names));
    EXPECT_TRUE(names.Match(L"app_2023_12_31_7.log", nullptr));
    EXPECT_FALSE(names.Match(L"app_7.log", nullptr));
}

// The folder a.b has a dot of its own, so the extension must be looked for in the file name. The
// step from 31 December also has to change year, month and day together.
TEST(DailyName, AnotherExtensionAndAPathThatWouldNotFit)
{
    CDailyName daily;
    ASSERT_TRUE(daily.Start(L"D:\\a.b\\trace_2024_12_31.txt", Day(2024, 12, 31)));
    wchar_t path[MAX_PATH];
    ASSERT_TRUE(daily.Advance(Day(2025, 1, 1), path));
    EXPECT_STREQ(L"D:\\a.b\\trace_2025_01_01.txt", path);

    // Exactly 259 characters: the next day's name has the same length and fits.
    std::wstring longPath = L"C:\\" + std::wstring(259 - 3 - 15, L'x') + L"_2024_03_05.log";
    // The parts are 3 for the drive, 241 letters and 15 for _2024_03_05.log. With the closing NUL
    // that makes 260, exactly MAX_PATH, so the path array has no room to spare.
    ASSERT_EQ(259u, longPath.size());
    // Start is called again on the same object and must replace all it kept from the first path.
    ASSERT_TRUE(daily.Start(longPath.c_str(), Day(2024, 3, 5)));
    EXPECT_TRUE(daily.Advance(Day(2024, 3, 6), path));
    EXPECT_EQ(259u, wcslen(path));
}

// A folder of files, each with a last write time; one pass keeps MaxFiles.
struct PruneCase
{
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must differ from row to row.
    const char* name;
    bool dated;
    DWORD maxFiles;
    // The file being written now. It stays whatever its age and doesn't count towards maxFiles.
    const wchar_t* current;
    // A name that starts with "dir:" makes a folder with the rest of the name; its minutes are not
    // used.
    std::vector<std::pair<const wchar_t*, int>> files; // name, minutes written
    std::vector<const wchar_t*> deleted;
};

class RetentionTable : public ::testing::TestWithParam<PruneCase>
{
};

// Builds the row's folder, runs one pass and checks both its result and what is left on disk. The
// second check is the stronger one: a pass that deletes the right number of wrong files would meet
// the first.
TEST_P(RetentionTable, DeletesTheOldestOfTheLogsFilesOnly)
{
    const PruneCase& c = GetParam();
    CTestDir dir;
    ASSERT_TRUE(dir.Valid());
    std::vector<std::wstring> all;
    for (const auto& file : c.files)
    {
        // compare limits the length to what the name has, so names shorter than four characters
        // are fine. Folders are not added to all, because CTestDir::FileNames doesn't list them
        // either.
        if (std::wstring(file.first).compare(0, 4, L"dir:") == 0)
        {
            ASSERT_TRUE(CreateDirectoryW((dir / (file.first + 4)).c_str(), nullptr));
            continue;
        }
        ASSERT_TRUE(CTestDir::WriteAll(dir / file.first, "text"));
        // Must come after WriteAll, since writing the content sets the last write time to now.
        SetWritten(dir / file.first, file.second);
        all.push_back(file.first);
    }
    CLogNameSet names;
    ASSERT_TRUE(names.Set(L"app", 3, L".log", c.dated));
    CLogRetention retention;
    retention.SetMaxFiles(c.maxFiles);
    // Prune gets the folder with its closing backslash and a length that includes it.
    const std::wstring folder = dir.Path() + L"\\";

    EXPECT_EQ(c.deleted.size(), retention.Prune(folder.c_str(), folder.size(), names, c.current));

    std::vector<std::wstring> left;
    // Leaves out the names the row expects to be gone. name == d compares the characters, since
    // name is a wstring; two bare pointers would compare addresses.
    for (const std::wstring& name : all)
        if (std::find_if(c.deleted.begin(), c.deleted.end(),
                         [&](const wchar_t* d) { return name == d; }) == c.deleted.end())
            left.push_back(name);
    // FileNames returns sorted names, so this list must be sorted the same way before the two are
    // compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, CTestDir::FileNames(dir.Path()));
}

// All have minute 0, which makes them older than the real log files they are mixed with: a pass
// that counted one of them would delete it first and the test would notice. app_9.log is a proper
// name but belongs to a folder.
const std::vector<std::pair<const wchar_t*, int>> kLookAlikes = {
    {L"myapp_1.log", 0},        {L"app_01.log", 0},    {L"app_1.log.bak", 0},
    {L"app_x.log", 0},          {L"app_1.txt", 0},     {L"app-1.log", 0},
    {L"app_2024_03_05.txt", 0}, {L"dir:app_9.log", 0}, {L"app_0.log", 0}};

// Takes its list by value, so the look-alikes are added to a copy.
std::vector<std::pair<const wchar_t*, int>> With(std::vector<std::pair<const wchar_t*, int>> files)
{
    files.insert(files.end(), kLookAlikes.begin(), kLookAlikes.end());
    return files;
}

// maxFiles counts files besides the current one. In the first row 2 are kept next to app_4, so
// app_2 and app_3 stay and the two older ones go. With equal times the number decides, as a number
// and not as text: app_10 outlives app_2. In TheCurrentFileIsNeverCounted the current name is
// given in capitals and still protects app_1, the oldest. In the dated row the day outranks the
// write time: 03_04 goes although it was written last, and both files of 03_05 stay.
INSTANTIATE_TEST_SUITE_P(
    Passes, RetentionTable,
    ::testing::Values(
        PruneCase{"NewestByWriteTimeLookAlikesStay",
                  false,
                  2,
                  L"app_4.log",
                  With({{L"app.log", 1},
                        {L"app_1.log", 2},
                        {L"app_2.log", 3},
                        {L"app_3.log", 4},
                        {L"app_4.log", 5}}),
                  {L"app.log", L"app_1.log"}},
        // Create mode replaced app_1 and app.log after an earlier run's app_5.
        PruneCase{"WriteTimeOutranksNumber",
                  false,
                  1,
                  L"app_2.log",
                  {{L"app_5.log", 1}, {L"app.log", 2}, {L"app_1.log", 3}, {L"app_2.log", 4}},
                  {L"app_5.log", L"app.log"}},
        PruneCase{"EqualTimesGoByNumber",
                  false,
                  1,
                  L"app_5.log",
                  {{L"app_1.log", 7}, {L"app_10.log", 7}, {L"app_2.log", 7}, {L"app_5.log", 7}},
                  {L"app_1.log", L"app_2.log"}},
        PruneCase{"TheCurrentFileIsNeverCounted",
                  false,
                  1,
                  L"APP_1.LOG",
                  {{L"app_1.log", 0}, {L"app_2.log", 5}, {L"app_3.log", 6}},
                  {L"app_2.log"}},
        PruneCase{"ZeroKeepsAll",
                  false,
                  0,
                  L"app_2.log",
                  With({{L"app_1.log", 1}, {L"app_2.log", 2}}),
                  {}},
        PruneCase{
            "NoMoreThanKept", false, 3, L"app_2.log", {{L"app_1.log", 1}, {L"app_2.log", 2}}, {}},
        PruneCase{"DaysOldestFirstWhateverTheirWriteTime",
                  true,
                  2,
                  L"app_2024_03_06.log",
                  {{L"app_2024_03_04.log", 50},
                   {L"app_2024_03_05.log", 1},
                   {L"app_2024_03_05_1.log", 2},
                   {L"app_2024_03_06.log", 3},
                   {L"app_1.log", 0},
                   {L"app.log", 0},
                   {L"app_2024_02_30.log", 0}},
                  {L"app_2024_03_04.log"}}),
    [](const ::testing::TestParamInfo<PruneCase>& info) { return std::string(info.param.name); });

TEST(Retention, AFileHeldOpenStaysUntilALaterPass)
{
    CTestDir dir;
    ASSERT_TRUE(dir.Valid());
    for (int i = 1; i <= 3; ++i)
    {
        const std::wstring name = dir / (L"app_" + std::to_wstring(i) + L".log");
        ASSERT_TRUE(CTestDir::WriteAll(name, "text"));
        SetWritten(name, i);
    }
    CLogNameSet names;
    ASSERT_TRUE(names.Set(L"app", 3, L".log", false));
    CLogRetention retention;
    retention.SetMaxFiles(1);
    const std::wstring folder = dir.Path() + L"\\";

    // A reader without FILE_SHARE_DELETE holds the oldest one.
    HANDLE reader =
        CreateFileW((dir / L"app_1.log").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    // One file is kept besides app_3, so app_1 is one too many. Its delete fails while the reader
    // is open; the pass returns 0 and must not take the newer app_2 in its place.
    EXPECT_EQ(0u, retention.Prune(folder.c_str(), folder.size(), names, L"app_3.log"));
    EXPECT_EQ((std::vector<std::wstring>{L"app_1.log", L"app_2.log", L"app_3.log"}),
              CTestDir::FileNames(dir.Path()));
    CloseHandle(reader);

    // Nothing is remembered from the failed pass: the same call finds app_1 again as the oldest
    // and now deletes it.
    EXPECT_EQ(1u, retention.Prune(folder.c_str(), folder.size(), names, L"app_3.log"));
    EXPECT_EQ((std::vector<std::wstring>{L"app_2.log", L"app_3.log"}),
              CTestDir::FileNames(dir.Path()));
}

TEST(Retention, MaxFilesIsClamped)
{
    CLogRetention retention;
    // The largest DWORD must be cut down to the limit, while an ordinary value such as 7 is kept
    // as given.
    retention.SetMaxFiles(0xFFFFFFFFu);
    EXPECT_EQ(CLogRetention::kLargestMaxFiles, retention.MaxFiles());
    retention.SetMaxFiles(7);
    EXPECT_EQ(7u, retention.MaxFiles());
}

namespace
{
struct StampCase
{
    const wchar_t* name;
    bool ours;
    uint32_t date, number;
};
class StampedNameTable : public ::testing::TestWithParam<StampCase>
{
};
} // namespace

TEST_P(StampedNameTable, TellsTheRunsNamesFromLookAlikes)
{
    const StampCase& c = GetParam();
    CLogNameSet names;
    ASSERT_TRUE(names.Set(L"app", 3, L".log", CLogNameSet::kStampDateTime));
    CLogNameSet::Member member{99, 99};
    ASSERT_EQ(c.ours, names.Match(c.name, &member)) << c.name;
    if (c.ours)
    {
        EXPECT_EQ(c.date, member.date);
        EXPECT_EQ(c.number, member.number);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, StampedNameTable,
    ::testing::Values(StampCase{L"app_2027_01_01_14_07_09_042.log", true, 20270101, 0},
                      StampCase{L"APP_2027_01_01_23_59_59_999_3.LOG", true, 20270101, 3},
                      StampCase{L"app_2027_01_01_14_07_09_42.log", false, 0, 0},
                      StampCase{L"app_2027_01_01_24_00_00_000.log", false, 0, 0},
                      StampCase{L"app_2027_01_01_14_60_00_000.log", false, 0, 0},
                      StampCase{L"app_2027_01_01_14_07_60_000.log", false, 0, 0},
                      StampCase{L"app_2027_02_30_14_07_09_042.log", false, 0, 0},
                      StampCase{L"app_2027_01_01_14_07_09_042_0.log", false, 0, 0},
                      StampCase{L"app_2027_01_01_14-07-09_042.log", false, 0, 0},
                      StampCase{L"app_2027_01_01.log", false, 0, 0},
                      StampCase{L"app.log", false, 0, 0},
                      StampCase{L"myapp_2027_01_01_14_07_09_042.log", false, 0, 0},
                      StampCase{L"app_2027_01_01_14_07_09_042.txt", false, 0, 0}));

TEST(NameSet, ForAFileTakesItsStampOffOnlyWhenItIsAValidOne)
{
    CLogNameSet names;
    // A stamped name: the other runs' names are the log's too.
    ASSERT_TRUE(names.SetForFile(L"app_2027_01_01_14_07_09_042.log", CLogNameSet::kStampDateTime));
    EXPECT_TRUE(names.Match(L"app_2026_12_31_08_00_00_000.log", nullptr));
    EXPECT_TRUE(names.Match(L"app_2027_01_01_14_07_09_042_2.log", nullptr));
    ASSERT_TRUE(names.SetForFile(L"app_2027_01_01.log", CLogNameSet::kStampDate));
    EXPECT_TRUE(names.Match(L"app_2026_12_31.log", nullptr));
    EXPECT_FALSE(names.Match(L"app_2026_12_31_08_00_00_000.log", nullptr));
    // A name cut short of its stamp, or without one, counts only itself.
    ASSERT_TRUE(names.SetForFile(L"app_2027_01_01_14_07.log", CLogNameSet::kStampDateTime));
    EXPECT_TRUE(names.Match(L"app_2027_01_01_14_07.log", nullptr));
    EXPECT_FALSE(names.Match(L"app_2027_01_01_14_07_09_042.log", nullptr));
    ASSERT_TRUE(names.SetForFile(L"app.log", CLogNameSet::kStampDate));
    EXPECT_TRUE(names.Match(L"app_1.log", nullptr));
    EXPECT_FALSE(names.Match(L"app_2026_12_31.log", nullptr));
    ASSERT_TRUE(names.SetForFile(L"a.b_2027_01_01", CLogNameSet::kStampDate));
    EXPECT_FALSE(names.Match(L"a.b_2027_01_02", nullptr))
        << "the stamp must come before the extension";
}

// A log file that keeps a number of old files and starts a new file each day:
// what is left on disk and in which file each line ends up.
#include "CLogFile.h"
#include "CStopPoint.h"
#include "CTestDir.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
constexpr DWORD kMiB = 1048576;
constexpr DWORD kNoLimit = 4095; // no roll-over size

SYSTEMTIME Day(WORD day, WORD hour = 10)
{
    SYSTEMTIME t{};
    t.wYear = 2024;
    t.wMonth = 3;
    t.wDay = day;
    t.wHour = hour;
    return t;
}

// Line number n, 100 bytes with its CR LF.
std::string Line(int n)
{
    char text[101];
    snprintf(text, sizeof text, "line %08d %086d\r\n", n, 0);
    return std::string(text, 100);
}

// The line numbers a file holds, in file order; -1 for a line that isn't one.
std::vector<int> LinesOf(const std::wstring& path)
{
    std::vector<int> numbers;
    const std::string text = CTestDir::ReadAll(path);
    // Records have a fixed length, so the file is cut every 100 bytes; a shorter rest at the end
    // is ignored.
    for (size_t at = 0; at + 100 <= text.size(); at += 100)
    {
        int n = -1;
        // A record that got shifted or torn no longer starts with its word at the cut and becomes
        // -1, which fails the comparisons of the callers.
        if (text.compare(at, 5, "line ") != 0 || sscanf(text.c_str() + at + 5, "%d", &n) != 1)
            n = -1;
        numbers.push_back(n);
    }
    return numbers;
}

class LogFileKeep : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.Valid()); }
    std::wstring At(const std::wstring& name) const { return m_dir / name; }
    // The temporary string lives until the call returns, so CachedWrite can read from it without a
    // copy here.
    int Write(int n) { return m_file.CachedWrite(Line(n).data(), 100); }

    CTestDir m_dir;
    CLogFile m_file;
};
} // namespace

TEST_F(LogFileKeep, MaxFilesTwoLeavesTheCurrentFileAndTheTwoNewestNumberedOnes)
{
    ASSERT_TRUE(CTestDir::WriteAll(At(L"other.log"), "not ours"));
    // The leading zero sets this name apart from app_1.log, so it must neither count towards the
    // limit nor be deleted.
    ASSERT_TRUE(CTestDir::WriteAll(At(L"app_01.log"), "only resembles ours"));
    m_file.KeepFiles(2, nullptr);
    ASSERT_EQ(1, m_file.Open(At(L"app.log").c_str(), CREATE_ALWAYS, 1, 64 * 1024));
    // 6291456 / 100 gives 62914 records, enough for at least five roll-overs.
    const int lines = 6 * kMiB / 100;
    for (int n = 0; n < lines; ++n)
    {
        ASSERT_EQ(1, Write(n));
    }
    // Read before Close, as the number of the file being written; the expected names are worked
    // out from it.
    const int current = m_file.RollIndex();
    m_file.Close();
    ASSERT_GE(current, 5);

    auto name = [](int k) { return L"app_" + std::to_wstring(k) + L".log"; };
    std::vector<std::wstring> want = {name(current - 2), name(current - 1), name(current),
                                      L"app_01.log", L"other.log"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, CTestDir::FileNames(m_dir.Path()));

    // The three files hold the last lines, without a gap, up to the last one.
    std::vector<int> kept;
    for (int k = current - 2; k <= current; ++k)
    {
        const std::vector<int> part = LinesOf(At(name(k)));
        kept.insert(kept.end(), part.begin(), part.end());
    }
    ASSERT_FALSE(kept.empty());
    for (size_t i = 0; i < kept.size(); ++i)
    {
        // The kept records must be the tail of the run. With 30000 kept, the first would be 62914
        // - 30000 = 32914 and the last 62913.
        ASSERT_EQ(lines - int(kept.size()) + int(i), kept[i]);
    }
}

TEST_F(LogFileKeep, ALaterDayStartsItsFileWithNumbersFromOneAndKeepsTheOrder)
{
    const SYSTEMTIME first = Day(5);
    // A limit of 0 deletes nothing: all five files are expected at the end.
    m_file.KeepFiles(0, &first);
    ASSERT_EQ(1, m_file.Open(At(L"app_2024_03_05.log").c_str(), CREATE_ALWAYS, 1, 64 * 1024));
    // Day 5 fills app_2024_03_05.log and starts its _1; a day-5 stamp that
    // comes after the first day-6 one stays in the day-6 file, in order.
    struct Step
    {
        WORD day;
        int lines;
    };
    // 12000 records are 1200000 bytes, just over 1 MiB, so days 5 and 6 each roll over once.
    // Record 12001 has the late day-5 stamp and must not lead back to the older file.
    const Step steps[] = {{5, 12000}, {6, 1}, {5, 1}, {6, 12000}, {7, 2}};
    int n = 0;
    for (const Step& step : steps)
        for (int i = 0; i < step.lines; ++i, ++n)
        {
            // The hour runs from 0 to 23 and starts again within one day; only the date may start
            // a new file.
            m_file.FollowDate(Day(step.day, WORD(i % 24)));
            ASSERT_EQ(1, Write(n));
        }
    EXPECT_STREQ(At(L"app_2024_03_07.log").c_str(), m_file.Path());
    m_file.Close();

    const std::vector<std::wstring> order = {L"app_2024_03_05.log", L"app_2024_03_05_1.log",
                                             L"app_2024_03_06.log", L"app_2024_03_06_1.log",
                                             L"app_2024_03_07.log"};
    std::vector<std::wstring> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, CTestDir::FileNames(m_dir.Path()));
    std::vector<int> all;
    for (const std::wstring& file : order)
    {
        const std::vector<int> part = LinesOf(At(file));
        all.insert(all.end(), part.begin(), part.end());
    }
    ASSERT_EQ(size_t(n), all.size());
    for (int i = 0; i < n; ++i)
    {
        ASSERT_EQ(i, all[size_t(i)]);
    }
    // Days 5 and 6 take 12000 + 1 + 1 + 12000 = 24002 records, numbered from 0, so day 7 starts
    // with 24002.
    EXPECT_EQ((std::vector<int>{24002, 24003}), LinesOf(At(L"app_2024_03_07.log")));
    EXPECT_EQ(12000, LinesOf(At(L"app_2024_03_06.log"))[0]);
}

TEST_F(LogFileKeep, MaxFilesCountsTheDaysOldestFirst)
{
    ASSERT_TRUE(CTestDir::WriteAll(At(L"app_2024_03_01.log"), "old"));
    ASSERT_TRUE(CTestDir::WriteAll(At(L"app_2024_03_02_3.log"), "old"));
    ASSERT_TRUE(CTestDir::WriteAll(At(L"app_7.log"), "another scheme"));
    const SYSTEMTIME first = Day(5);
    // At the change to day 6 three older dated files exist: day 1, day 2 and day 5. Two may stay,
    // so day 1 goes, while app_7.log isn't counted as it has no date.
    m_file.KeepFiles(2, &first);
    ASSERT_EQ(1, m_file.Open(At(L"app_2024_03_05.log").c_str(), OPEN_ALWAYS, 0, 0));
    ASSERT_EQ(1, Write(0));
    m_file.FollowDate(Day(6));
    ASSERT_EQ(1, Write(1));
    m_file.Close();
    EXPECT_EQ((std::vector<std::wstring>{L"app_2024_03_02_3.log", L"app_2024_03_05.log",
                                         L"app_2024_03_06.log", L"app_7.log"}),
              CTestDir::FileNames(m_dir.Path()));
}

TEST_F(LogFileKeep, AFileHeldOpenWhenItsTurnComesIsDeletedAtALaterRollOver)
{
    m_file.KeepFiles(1, nullptr);
    ASSERT_EQ(1, m_file.Open(At(L"app.log").c_str(), CREATE_ALWAYS, 1, 0));
    // Sharing writes lets this open succeed beside the logger's own handle; leaving out
    // FILE_SHARE_DELETE is what makes the later deletion of app.log fail.
    HANDLE reader =
        CreateFileW(At(L"app.log").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    // 10485 records are 1048500 bytes, still under 1 MiB; the 10486th crosses the limit and brings
    // the roll-over.
    const int perFile = kMiB / 100 + 1;
    int n = 0;
    for (; m_file.RollIndex() < 2; ++n)
    {
        ASSERT_EQ(1, Write(n));
    }
    // app.log's turn came at the roll-over to app_2; the reader holds it.
    EXPECT_EQ((std::vector<std::wstring>{L"app.log", L"app_1.log", L"app_2.log"}),
              CTestDir::FileNames(m_dir.Path()));
    CloseHandle(reader);
    for (; m_file.RollIndex() < 3; ++n)
    {
        ASSERT_EQ(1, Write(n));
    }
    // One roll-over clears both the file left behind earlier and app_1.log, whose regular turn it
    // is.
    EXPECT_EQ((std::vector<std::wstring>{L"app_2.log", L"app_3.log"}),
              CTestDir::FileNames(m_dir.Path()));
    // Three full files take 3 * 10486 = 31458 writes, so the failed deletion cost no record and
    // shifted no roll-over.
    EXPECT_EQ(3 * perFile, n);
    m_file.Close();
}

namespace
{
// Sets the last write time of path to minutes after a fixed moment.
void SetWritten(const std::wstring& path, int minutes)
{
    HANDLE file =
        CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    ULARGE_INTEGER ticks;
    ticks.QuadPart = 133000000000000000ull + uint64_t(minutes) * 600000000ull;
    FILETIME time{ticks.LowPart, ticks.HighPart};
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
    CloseHandle(file);
}

// Names that only resemble the log's stamped ones; never deleted.
const wchar_t* const kLookAlikes[] = {L"app_2024_03_01_10_00_00_00.log",
                                      L"app_2024_03_01_24_00_00_000.log",
                                      L"app_2024_02_30.log",
                                      L"app_2024_03_01_x.log",
                                      L"myapp_2024_03_01.log",
                                      L"app_2024_03_01.txt",
                                      L"other.log"};
} // namespace

TEST_F(LogFileKeep, ShortRunsWithDateTimeNamesKeepTheCurrentFileAndTheNewestBesideIt)
{
    // Six runs, each a file of its own named for its start; Max Files=3.
    for (const wchar_t* name : kLookAlikes)
        ASSERT_TRUE(CTestDir::WriteAll(At(name), "not ours"));
    std::vector<std::wstring> runs;
    for (int run = 0; run < 6; ++run)
    {
        wchar_t name[64];
        swprintf(name, 64, L"app_2024_03_01_10_00_%02d_%03d.log", 10 * run, 7 * run);
        runs.push_back(name);
        CLogFile file;
        file.KeepFiles(3, nullptr);
        file.CountStampedNames(CLogNameSet::kStampDateTime);
        ASSERT_EQ(1, file.Open(At(name).c_str(), CREATE_ALWAYS, kNoLimit, 4096));
        ASSERT_EQ(1, file.CachedWrite(Line(run).data(), 100));
        file.Close();
        SetWritten(At(name), run);
    }
    std::vector<std::wstring> want(runs.begin() + 2, runs.end());
    want.insert(want.end(), std::begin(kLookAlikes), std::end(kLookAlikes));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, CTestDir::FileNames(m_dir.Path()));
}

TEST_F(LogFileKeep, TwelveDailyFilesWithMaxFilesThreeLeaveFour)
{
    // Date-named files of twelve days, with and without a new file each day.
    for (int daily = 0; daily < 2; ++daily)
    {
        CTestDir dir;
        for (const wchar_t* name : kLookAlikes)
            ASSERT_TRUE(CTestDir::WriteAll(dir / name, "not ours"));
        std::vector<std::wstring> days;
        for (int day = 1; day <= 12; ++day)
        {
            wchar_t name[32];
            swprintf(name, 32, L"app_2024_03_%02d.log", day);
            days.push_back(name);
            if (day < 12)
            {
                ASSERT_TRUE(CTestDir::WriteAll(dir / name, Line(day)));
                SetWritten(dir / name, day);
            }
        }
        const SYSTEMTIME twelfth = Day(12);
        CLogFile file;
        file.KeepFiles(3, daily ? &twelfth : nullptr);
        file.CountStampedNames(CLogNameSet::kStampDate);
        std::vector<std::wstring> want(days.end() - 4, days.end());
        want.insert(want.end(), std::begin(kLookAlikes), std::end(kLookAlikes));
        std::sort(want.begin(), want.end());
        // Each Open deletes for a bounded time; on a loaded machine the
        // next one deletes the rest.
        for (int open = 0; open < 5; ++open)
        {
            ASSERT_EQ(1, file.Open((dir / days.back()).c_str(), CREATE_ALWAYS, kNoLimit, 4096));
            file.Close();
            if (CTestDir::FileNames(dir.Path()) == want)
                break;
        }
        EXPECT_EQ(want, CTestDir::FileNames(dir.Path())) << "daily " << daily;
    }
}

namespace
{
struct ChangeCase
{
    const char* name;
    bool day; // a change of day; else a roll-over at the size limit
    int point;
};

class ChangeEnded : public LogFileKeep, public ::testing::WithParamInterface<ChangeCase>
{
};
} // namespace

// Proves: a writer ended in the middle of a roll-over or a change of day,
// before or after the next file becomes the one written, leaves a log that
// TakeOver makes whole: every line before and after the cut is in the log's
// files exactly once and in order (the file the swap left current, the one
// being left or the next one, takes the rest), and no file is cut in a line.
TEST_P(ChangeEnded, TakeOverLeavesEveryLineOnce)
{
    const ChangeCase& c = GetParam();
    const SYSTEMTIME first = Day(5);
    m_file.KeepFiles(0, c.day ? &first : nullptr);
    const std::wstring path = At(c.day ? L"app_2024_03_05.log" : L"app.log");
    ASSERT_EQ(1, m_file.Open(path.c_str(), CREATE_ALWAYS, 1, 64 * 1024));
    // Just below the limit, so that the next write-out rolls over.
    int n = 0;
    for (; n < int(kMiB / 100) - 10; ++n)
        ASSERT_EQ(1, Write(n));
    struct Writer
    {
        CLogFile* file;
        bool day;
        int* n;
        static DWORD WINAPI Run(void* p)
        {
            Writer* w = static_cast<Writer*>(p);
            if (w->day)
            {
                w->file->FollowDate(Day(6));
                return 0;
            }
            for (int i = 0; i < 20; ++i, ++*w->n)
            {
                const std::string line = Line(*w->n);
                (void)w->file->CachedWrite(line.data(), DWORD(line.size()));
            }
            (void)w->file->WriteOut();
            return 0;
        }
    } job{&m_file, c.day, &n};
    CStopPoint stop(c.point, &CLogFile::SetStopHook);
    ASSERT_TRUE(stop.RunAndEnd(&Writer::Run, &job)) << "the stop point was not reached";
    ASSERT_EQ(1, m_file.TakeOver());
    for (int i = 0; i < 2000; ++i, ++n)
        ASSERT_EQ(1, Write(n));
    EXPECT_EQ(1, m_file.Flush());
    m_file.Close();

    std::vector<int> all;
    for (const std::wstring& name : CTestDir::FileNames(m_dir.Path()))
    {
        const std::string text = CTestDir::ReadAll(At(name));
        ASSERT_EQ(0u, text.size() % 100) << "a cut line in " << std::string(name.begin(), name.end());
        for (size_t at = 0; at < text.size(); at += 100)
            all.push_back(atoi(text.c_str() + at + 5));
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(size_t(n), all.size()) << "a line is missing or twice";
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(i, all[size_t(i)]);
    printf("[ figures  ] %s: %zu files, %d lines once each\n", c.name,
           CTestDir::FileNames(m_dir.Path()).size(), n);
}

INSTANTIATE_TEST_SUITE_P(
    Points, ChangeEnded,
    ::testing::Values(ChangeCase{"RollOverBeforeTheSwap", false, CLogFile::kStopBeforeSwap},
                      ChangeCase{"RollOverAfterTheSwap", false, CLogFile::kStopAfterSwap},
                      ChangeCase{"RollOverDueAfterTheFlush", false, CLogFile::kStopAfterLoadOut},
                      ChangeCase{"NewDayBeforeTheSwap", true, CLogFile::kStopBeforeSwap},
                      ChangeCase{"NewDayAfterTheSwap", true, CLogFile::kStopAfterSwap},
                      ChangeCase{"NewDayInItsFlush", true, CLogFile::kStopAfterWrite}),
    [](const ::testing::TestParamInfo<ChangeCase>& i) { return std::string(i.param.name); });

// Proves: after TakeOver the exit path rolls over no more, so that it opens no
// file (a cut worker may have the next one open, unshared): every line after
// it goes into the current file past the limit.
TEST_F(LogFileKeep, TheExitPathWritesTheRestIntoTheCurrentFilePastTheLimit)
{
    ASSERT_EQ(1, m_file.Open(At(L"app.log").c_str(), CREATE_ALWAYS, 1, 64 * 1024));
    int n = 0;
    for (; n < int(kMiB / 100) - 10; ++n)
        ASSERT_EQ(1, Write(n));
    HANDLE held = CreateFileW(At(L"app_1.log").c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    ASSERT_EQ(1, m_file.TakeOver());
    for (int i = 0; i < 2000; ++i, ++n)
        ASSERT_EQ(1, Write(n)) << "line " << n;
    EXPECT_EQ(1, m_file.Flush());
    m_file.Close();
    CloseHandle(held);
    const std::vector<int> lines = LinesOf(At(L"app.log"));
    ASSERT_EQ(size_t(n), lines.size());
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(i, lines[size_t(i)]);
}

#include "CTestDir.h"
#include "CLogPath.h"
#include <gtest/gtest.h>
#include <cwchar>

namespace
{
// 2024-03-05 14:07:09.042, a Tuesday.
const SYSTEMTIME kPinned = {2024, 3, 2, 5, 14, 7, 9, 42};

// The search resumes behind the inserted value, so a value that contains the key is not replaced
// again. The key must not be empty, since an empty one matches at every position.
std::wstring Replace(std::wstring text, const std::wstring& key, const std::wstring& value)
{
    for (size_t at = text.find(key); at != std::wstring::npos;
         at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

// Splits at backslashes only, so it suits the expected paths, not raw inputs with forward slashes.
// A path without a backslash comes back whole.
std::wstring DirectoryOf(const std::wstring& path)
{
    return path.substr(0, path.rfind(L'\\'));
}
} // namespace

// {T} is the test's temp directory, {M} the module directory {T}\Tools\Host
// and {P} its parent {T}\Tools.
class LogPathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Valid());
        m_module = m_dir / L"Tools\\Host";
        // CreateDirectoryW makes one level per call, so Tools has to exist before Host.
        ASSERT_TRUE(CreateDirectoryW((m_dir / L"Tools").c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(m_module.c_str(), nullptr));
    }

    std::wstring Expand(const wchar_t* text) const
    {
        std::wstring out = Replace(text, L"{M}", m_module);
        out = Replace(out, L"{P}", m_dir / L"Tools");
        return Replace(out, L"{T}", m_dir.Path());
    }

    CTestDir m_dir;
    std::wstring m_module;
    // Holds 259 characters plus the NUL. Results point into this buffer, so the next call
    // overwrites them.
    wchar_t m_resolved[MAX_PATH];
};

struct PathCase
{
    const char* name;
    const wchar_t* input;
    // 0x1 adds date and time down to milliseconds, 0x2 the date alone; 0x1 wins when both are set.
    DWORD flags;
    const wchar_t* expected;
};

class ResolveLogPathTable : public LogPathTest, public ::testing::WithParamInterface<PathCase>
{
};

TEST_P(ResolveLogPathTable, ResolvesAndCreatesTheDirectory)
{
    const PathCase& c = GetParam();
    const std::wstring input = Expand(c.input);
    const std::wstring expected = Expand(c.expected);
    // With no NUL left in the buffer, the terminator must come from the call itself.
    wmemset(m_resolved, L'#', MAX_PATH);

    const wchar_t* result =
        CLogPath::ResolveLogPath(input.c_str(), c.flags, m_module.c_str(), m_resolved, &kPinned);

    // Stops on null as well, before the result is read as a string.
    ASSERT_EQ(m_resolved, result);
    EXPECT_EQ(expected, std::wstring(result));
    EXPECT_TRUE(CTestDir::IsDirectory(DirectoryOf(expected))) << "not created: " << expected;
}

// The suffix goes before the last dot of the name: app.tar.gz becomes app.tar_2024_03_05.gz. A dot
// in a folder doesn't count, so logs.d/app still gets .log. Only names without a folder go to Log.
INSTANTIATE_TEST_SUITE_P(
    Rows, ResolveLogPathTable,
    ::testing::Values(
        PathCase{"BareName", L"app.log", 0, L"{M}\\Log\\app.log"},
        PathCase{"DefaultExtension", L"app", 0, L"{M}\\Log\\app.log"},
        PathCase{"DateAndTime", L"app.log", 0x1, L"{M}\\Log\\app_2024_03_05_14_07_09_042.log"},
        PathCase{"Date", L"app.log", 0x2, L"{M}\\Log\\app_2024_03_05.log"},
        PathCase{"BothFlagsTakeDateAndTime", L"app.log", 0x3,
                 L"{M}\\Log\\app_2024_03_05_14_07_09_042.log"},
        PathCase{"AppendBitIgnored", L"app.log", 0x2002, L"{M}\\Log\\app_2024_03_05.log"},
        PathCase{"ForwardSlashFolder", L"logs/app.txt", 0x2, L"{M}\\logs\\app_2024_03_05.txt"},
        PathCase{"BackslashFolder", L"logs\\app.txt", 0x2, L"{M}\\logs\\app_2024_03_05.txt"},
        PathCase{"ParentFolder", L"..\\logs\\app.log", 0, L"{P}\\logs\\app.log"},
        PathCase{"AbsoluteIgnoresFlags", L"{T}\\data\\trace\\app.log", 0x1,
                 L"{T}\\data\\trace\\app.log"},
        PathCase{"AbsoluteForwardSlashes", L"{T}/data/fwd/app.log", 0x3,
                 L"{T}\\data\\fwd\\app.log"},
        PathCase{"AbsoluteDotSegments", L"{T}\\data\\.\\x\\..\\y\\app.log", 0,
                 L"{T}\\data\\y\\app.log"},
        PathCase{"Empty", L"", 0, L"{M}\\Log\\.log"},
        PathCase{"EmptyWithDateAndTime", L"", 0x1, L"{M}\\Log\\_2024_03_05_14_07_09_042.log"},
        PathCase{"SeveralDots", L"app.tar.gz", 0x2, L"{M}\\Log\\app.tar_2024_03_05.gz"},
        PathCase{"DotInFolderOnly", L"logs.d/app", 0, L"{M}\\logs.d\\app.log"},
        PathCase{"SeveralMissingLevels", L"a/b\\c/d/app.log", 0, L"{M}\\a\\b\\c\\d\\app.log"},
        PathCase{"TrailingSeparatorIsDropped", L"sub/logs/", 0, L"{M}\\sub\\logs.log"},
        PathCase{"SpaceAfterLastDot", L"app.my log", 0, L"{M}\\Log\\app.my log.log"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

TEST_F(LogPathTest, RealClockSuffixLiesBetweenTheReadingsAroundTheCall)
{
    SYSTEMTIME before, after;
    GetLocalTime(&before);
    bool forDay = true, forTime = false;
    const wchar_t* result = CLogPath::ResolveLogPath(L"app.log", 0x1, m_module.c_str(), m_resolved,
                                                     nullptr, &forDay, &forTime);
    GetLocalTime(&after);
    ASSERT_NE(nullptr, result);
    EXPECT_FALSE(forDay);
    EXPECT_TRUE(forTime); // the stamp the log file then counts its runs' names by

    const std::wstring prefix = m_module + L"\\Log\\app_";
    const std::wstring text = result;
    ASSERT_EQ(prefix, text.substr(0, prefix.size()));
    SYSTEMTIME named{};
    wchar_t tail[16] = {};
    ASSERT_EQ(8, swscanf(text.c_str() + prefix.size(), L"%4hu_%2hu_%2hu_%2hu_%2hu_%2hu_%3hu%15ls",
                         &named.wYear, &named.wMonth, &named.wDay, &named.wHour, &named.wMinute,
                         &named.wSecond, &named.wMilliseconds, tail))
        << text;
    EXPECT_STREQ(L".log", tail);
    EXPECT_EQ(prefix.size() + 23 + 4, text.size());

    auto ticks = [](const SYSTEMTIME& time)
    {
        FILETIME file;
        EXPECT_TRUE(SystemTimeToFileTime(&time, &file));
        return (ULONGLONG(file.dwHighDateTime) << 32) | file.dwLowDateTime;
    };
    EXPECT_LE(ticks(before), ticks(named)) << text;
    EXPECT_LE(ticks(named), ticks(after)) << text;

    // The date form takes the same clock.
    result = CLogPath::ResolveLogPath(L"app.log", 0x2, m_module.c_str(), m_resolved, nullptr,
                                      &forDay, &forTime);
    ASSERT_NE(nullptr, result);
    EXPECT_TRUE(forDay);
    EXPECT_FALSE(forTime);
    wchar_t date[16];
    swprintf(date, 16, L"%04d_%02d_%02d", after.wYear, after.wMonth, after.wDay);
    EXPECT_EQ(prefix + date + L".log", std::wstring(result));
}

TEST_F(LogPathTest, LongResultIsCutTo259Characters)
{
    // The folder fits; the name runs past the limit and is cut.
    const std::wstring input = L"d\\" + std::wstring(240, L'n') + L".log";
    const std::wstring full = m_module + L"\\d\\" + std::wstring(240, L'n') + L".log";
    // The input alone is 246 characters and fits; only joined to the module directory does it pass
    // the limit.
    ASSERT_GT(full.size(), 259u);
    wmemset(m_resolved, L'#', MAX_PATH);

    const wchar_t* result =
        CLogPath::ResolveLogPath(input.c_str(), 0, m_module.c_str(), m_resolved, &kPinned);
    ASSERT_NE(nullptr, result);
    EXPECT_EQ(259u, wcslen(result));
    // The cut falls at the end, so the extension is lost wholly or in part.
    EXPECT_EQ(full.substr(0, 259), std::wstring(result));
    EXPECT_TRUE(CTestDir::IsDirectory(m_module + L"\\d"));
}

TEST_F(LogPathTest, DriveRootIsUsedAsIs)
{
    // The path is absolute, so 0x1 adds no suffix, and its folder is the drive root, which needs
    // no creating.
    const wchar_t* result =
        CLogPath::ResolveLogPath(L"C:\\app.log", 0x1, m_module.c_str(), m_resolved, &kPinned);
    ASSERT_NE(nullptr, result);
    EXPECT_STREQ(L"C:\\app.log", result);
}

TEST_F(LogPathTest, BadInputGivesNull)
{
    EXPECT_EQ(nullptr, CLogPath::ResolveLogPath(nullptr, 0, m_module.c_str(), m_resolved));
    EXPECT_EQ(nullptr, CLogPath::ResolveLogPath(L"app.log", 0, nullptr, m_resolved));
    // 260 characters without a NUL: not a path of the open parameters.
    wchar_t unterminated[MAX_PATH + 8];
    wmemset(unterminated, L'a', MAX_PATH + 8);
    // This NUL at index 267 lies past the 260 characters a path may take, yet ends a longer read
    // inside the array.
    unterminated[MAX_PATH + 7] = L'\0';
    EXPECT_EQ(nullptr, CLogPath::ResolveLogPath(unterminated, 0, m_module.c_str(), m_resolved));
    EXPECT_EQ(nullptr, CLogPath::ResolveLogPath(L"app.log", 0, unterminated, m_resolved));
    // No Log folder was made for any of them.
    EXPECT_FALSE(CTestDir::IsDirectory(m_module + L"\\Log"));
}

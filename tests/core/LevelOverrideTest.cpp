// The override keys of Tavro.ini read from their text, the level a logger
// uses as its own level and the override change, the lines that say so, and
// the watch that reads the keys again when the file changes.
#include "CIniWatch.h"
#include "CLevelOverride.h"
#include "CLevelSwitch.h"
#include "TavroTestSupport.h"
#include <gtest/gtest.h>
#include <string>

using namespace tavro_test;

namespace
{
// FormatEnd fills the caller's buffer; the longest text expected here, "2026-12-24 18:00", takes
// 16 characters and the terminator. Returned as std::string so that the tests compare the text and
// not the address.
std::string End(const CLevelOverride& setting)
{
    char text[20];
    setting.FormatEnd(text);
    return text;
}
} // namespace

// The two key texts and what Parse must make of them. A null pointer and an empty text both stand
// for a key without a value.
struct ParseCase
{
    const wchar_t* level;
    const wchar_t* until;
    unsigned wantLevel;
    const char* wantEnd; // "" without an end
    // Needed beside wantEnd: a missing end and an unreadable one both format as "", and only this
    // flag tells them apart.
    bool broken;
};

class OverrideParse : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(OverrideParse, ReadsTheKeysText)
{
    const ParseCase& c = GetParam();
    const CLevelOverride setting = CLevelOverride::Parse(c.level, c.until);
    EXPECT_EQ(c.wantLevel, setting.Level());
    EXPECT_EQ(std::string(c.wantEnd), End(setting));
    EXPECT_EQ(c.broken, setting.IsBroken());
}

// Levels are clamped to 0..5: 9 and a number too long for an integer give 5, -2 and a word give 0.
// With level 0 even a readable end is dropped. An end must have the exact form and be a real date,
// so 2024-02-29 passes and 2023-02-29 does not; 24:00, a one-digit hour, a "T" or added seconds
// break it too. A broken end leaves the level as read, here 3.
INSTANTIATE_TEST_SUITE_P(
    Keys, OverrideParse,
    ::testing::Values(ParseCase{nullptr, nullptr, 0, "", false}, ParseCase{L"", L"", 0, "", false},
                      ParseCase{L"3", L"", 3, "", false}, ParseCase{L" 4 ", nullptr, 4, "", false},
                      ParseCase{L"9", L"", 5, "", false},
                      ParseCase{L"99999999999999999999", L"", 5, "", false},
                      ParseCase{L"-2", L"", 0, "", false}, ParseCase{L"abc", L"", 0, "", false},
                      ParseCase{L"0", L"2026-12-24 18:00", 0, "", false},
                      ParseCase{L"3", L"2026-12-24 18:00", 3, "2026-12-24 18:00", false},
                      ParseCase{L"3", L"  2024-02-29 00:00 ", 3, "2024-02-29 00:00", false},
                      ParseCase{L"3", L"2023-02-29 10:00", 3, "", true},
                      ParseCase{L"3", L"2026-12-24", 3, "", true},
                      ParseCase{L"3", L"2026-12-24 24:00", 3, "", true},
                      ParseCase{L"3", L"2026-12-24 18:60", 3, "", true},
                      ParseCase{L"3", L"2026-12-24 8:00", 3, "", true},
                      ParseCase{L"3", L"2026-12-24T18:00", 3, "", true},
                      ParseCase{L"3", L"2026-12-24 18:00:30", 3, "", true},
                      ParseCase{L"3", L"tomorrow", 3, "", true}));

// The end is exclusive: 17:59:59 still holds, 18:00 does not. There is no start, so a clock well
// before the end holds as well. Without an end the override holds on, with a broken one it never
// does, and a default-made setting has nothing to hold.
TEST(LevelOverride, HoldsUntilTheMinuteOfItsEnd)
{
    const CLevelOverride timed = CLevelOverride::Parse(L"3", L"2026-12-24 18:00");
    EXPECT_TRUE(timed.HoldsAt(CalendarTime(2026, 12, 24, 17, 59, 59)));
    EXPECT_FALSE(timed.HoldsAt(CalendarTime(2026, 12, 24, 18, 0)));
    EXPECT_FALSE(timed.HoldsAt(CalendarTime(2027, 1, 1, 0, 0)));
    EXPECT_TRUE(timed.HoldsAt(CalendarTime(2025, 6, 1, 23, 0)));
    EXPECT_TRUE(CLevelOverride::Parse(L"3", L"").HoldsAt(CalendarTime(2100, 1, 1, 0, 0)));
    EXPECT_FALSE(CLevelOverride::Parse(L"3", L"soon").HoldsAt(CalendarTime(2000, 1, 1, 0, 0)));
    EXPECT_FALSE(CLevelOverride().HoldsAt(CalendarTime(2000, 1, 1, 0, 0)));
}

// A run of Tavro.ini states and own-level changes with the level in force
// and the line each step logs.
struct SwitchStep
{
    // -1 leaves the own level as an earlier step set it.
    int own;              // >= 0: SetOwn(own) first
    const wchar_t* level; // the keys as Tavro.ini has them
    const wchar_t* until;
    WORD minute; // of 2026-12-24 17:mm
    unsigned wantLevel;
    // "" means that the step logs nothing; Update must then still write an empty string, as the
    // buffer is new in each step.
    const char* wantLine;
};

// One switch goes through all the steps, so each row builds on the state left by those before it;
// a row put in or moved changes what the later ones must expect.
TEST(LevelSwitch, WordsEachChangeAndReturnsToTheOwnLevel)
{
    // A line comes when the override in force changes, not on each look at the same keys. An
    // override equal to the own level is worded too, as "set". The step that ends an override
    // through a broken end words only the return; the unused override is reported once, at minute
    // 34, and not again at 35. The host's own change to 4 gives no line.
    const SwitchStep steps[] = {
        {-1, L"", L"", 0, 1, ""},
        {-1, L"3", L"2026-12-24 18:00", 1, 3,
         "level raised to 3 until 2026-12-24 18:00 by Tavro.ini"},
        {-1, L"3", L"2026-12-24 18:00", 2, 3, ""},
        // The host sets its level meanwhile: it is what the logger returns to.
        {2, L"3", L"2026-12-24 18:00", 3, 3, ""},
        {-1, L"4", L"", 4, 4, "level raised to 4 by Tavro.ini"},
        {-1, L"", L"", 5, 2, "level back to 2"},
        {-1, L"", L"", 6, 2, ""},
        {-1, L"1", L"2026-12-24 17:30", 7, 1,
         "level lowered to 1 until 2026-12-24 17:30 by Tavro.ini"},
        {-1, L"1", L"2026-12-24 17:30", 29, 1, ""},
        // Its end comes while the file stays as it is.
        {-1, L"1", L"2026-12-24 17:30", 30, 2, "level back to 2"},
        {-1, L"1", L"2026-12-24 17:30", 31, 2, ""},
        {-1, L"2", L"", 32, 2, "level set to 2 by Tavro.ini"},
        {-1, L"2", L"later", 33, 2, "level back to 2"},
        {-1, L"5", L"later", 34, 2,
         "Level Override 5 in Tavro.ini not used: Level Override Until is not YYYY-MM-DD hh:mm"},
        {-1, L"5", L"later", 35, 2, ""},
        {4, L"", L"", 36, 4, ""},
    };
    // Restart replaces the 9 given here, so the first step starts from own level 1.
    CLevelSwitch levels(9);
    EXPECT_EQ(1u, levels.Restart(1));
    int i = 0;
    for (const SwitchStep& step : steps)
    {
        SCOPED_TRACE("step " + std::to_string(i++));
        if (step.own >= 0)
        {
            // SetOwn returns the level in force, not the one just set: SetOwn(2) gives 3 while the
            // override to 3 holds, SetOwn(4) gives 4 at once when none does.
            EXPECT_EQ(step.wantLevel, levels.SetOwn(unsigned(step.own)));
        }
        char line[CLevelSwitch::kLineChars];
        EXPECT_EQ(step.wantLevel, levels.Update(CLevelOverride::Parse(step.level, step.until),
                                                CalendarTime(2026, 12, 24, 17, step.minute), line));
        EXPECT_STREQ(step.wantLine, line);
        EXPECT_EQ(step.wantLevel, levels.Current());
    }
    // Overrides never wrote to the own level: it is still the last SetOwn value.
    EXPECT_EQ(4u, levels.Own());
}

TEST(LevelSwitch, RestartWordsAnOverrideThatStillHolds)
{
    CLevelSwitch levels(1);
    char line[CLevelSwitch::kLineChars];
    const CLevelOverride setting = CLevelOverride::Parse(L"3", L"");
    levels.Update(setting, CalendarTime(2026, 1, 1, 0, 0), line);
    EXPECT_TRUE(levels.Current() == 3 && !levels.HoldsUntilAnEnd());
    // Restart puts the new own level in force until the next Update, even though the keys still
    // ask for 3.
    EXPECT_EQ(2u, levels.Restart(2));
    // The same setting as before, yet worded again: Restart also forgets that the override was
    // already reported.
    EXPECT_EQ(3u, levels.Update(setting, CalendarTime(2026, 1, 1, 0, 1), line));
    EXPECT_STREQ("level raised to 3 by Tavro.ini", line);
}

TEST(IniWatch, FiresOnAChangeOfTheFolderAndReadsTheKeysAgain)
{
    CTestDir dir;
    const std::wstring ini = dir / L"Tavro.ini";
    CIniWatch watch(ini.c_str());
    watch.Start();
    // No file: no override.
    EXPECT_EQ(0u, watch.Refresh().Level());
    // Taken once and waited on to the end of the test: Refresh re-arms this handle and does not
    // replace it.
    const HANDLE change = watch.ChangeHandle();
    ASSERT_NE(nullptr, change);
    EXPECT_EQ(DWORD(WAIT_TIMEOUT), WaitForSingleObject(change, 0));

    ASSERT_TRUE(WritePrivateProfileStringW(L"Options", L"Level Override", L"4", ini.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"Options", L"Level Override Until", L"2030-01-02 03:04",
                                           ini.c_str()));
    // Both writes are done before the wait, so one Refresh sees the level and its end together.
    // The five seconds only bound a late notification.
    EXPECT_EQ(DWORD(WAIT_OBJECT_0), WaitForSingleObject(change, 5000));
    const CLevelOverride setting = watch.Refresh();
    EXPECT_EQ(4u, setting.Level());
    EXPECT_EQ("2030-01-02 03:04", End(setting));
    // Re-armed: quiet again until the next change.
    EXPECT_EQ(DWORD(WAIT_TIMEOUT), WaitForSingleObject(change, 0));

    // A file beside it changes: the keys stay as they were.
    ASSERT_TRUE(WritePrivateProfileStringW(L"Other", L"Key", L"1", (dir / L"other.ini").c_str()));
    // The watch covers the folder, so a neighbour's change fires too; Refresh has to be called all
    // the same, to re-arm the handle.
    EXPECT_EQ(DWORD(WAIT_OBJECT_0), WaitForSingleObject(change, 5000));
    EXPECT_EQ(setting, watch.Refresh());

    ASSERT_TRUE(DeleteFileW(ini.c_str()));
    EXPECT_EQ(DWORD(WAIT_OBJECT_0), WaitForSingleObject(change, 5000));
    // A deleted file reads like one that never existed: the override is gone.
    EXPECT_EQ(0u, watch.Refresh().Level());
}

TEST(IniWatch, AFolderThatCanNotBeWatchedIsLookedAtEachTime)
{
    CTestDir dir;
    const std::wstring ini = dir / L"missing\\Tavro.ini";
    CIniWatch watch(ini.c_str());
    watch.Start();
    // A null handle means there is nothing to wait on; the caller has to call Refresh at times of
    // its own choosing.
    EXPECT_EQ(nullptr, watch.ChangeHandle());
    EXPECT_EQ(0u, watch.Refresh().Level());
    ASSERT_TRUE(CreateDirectoryW((dir / L"missing").c_str(), nullptr));
    ASSERT_TRUE(WritePrivateProfileStringW(L"Options", L"Level Override", L"2", ini.c_str()));
    // The folder and file made after Start are found without another Start, since Refresh reads
    // the keys by path.
    EXPECT_EQ(2u, watch.Refresh().Level());
}

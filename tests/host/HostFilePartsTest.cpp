// The parts that keep the server's files honest, linked in: the history kept
// of a log counted by size (files a connection barely wrote to don't push
// out full ones, other names stay), and the guard that shows control
// characters escaped and keeps the note mark out of records.
#include "CGuardedText.h"
#include "CHostRetention.h"
#include "TavroTestSupport.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace tavro_test;

namespace
{
// One file laid out before the pruning pass, with the fate expected of it.
struct OldFile
{
    const char* name;
    // In KiB, shifted left by 10 for MakeFile: 1100 becomes 1126400 bytes, a little over 1 MiB.
    DWORD kib;  // size
    bool stays; // after the pass
};

// The sizes in the cases are weighed against a budget of maxFiles times 1 MiB, the 1 being the
// limit that the test hands to Set.
struct RetentionCase
{
    const char* name;
    // With 0 nothing is pruned, as NoneKeepsAll expects.
    uint32_t maxFiles;
    int current;                // number of the file written
    // The position in the list becomes the minute of the last write time, so the order here alone
    // decides which file counts as older; the numbers in the names don't.
    std::vector<OldFile> files; // oldest first (last write times a minute apart)
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RetentionCase; without it a failure would show the struct as raw bytes.
void PrintTo(const RetentionCase& c, std::ostream* os)
{
    *os << c.name;
}

class HistoryBySize : public ::testing::TestWithParam<RetentionCase>
{
};

// Makes a file of the given size without writing any data. The minute has to stay within 0 to 59
// to be a valid SYSTEMTIME. The ASSERTs need a void function and leave only this one, not the test
// that called it.
void MakeFile(const std::wstring& path, DWORD bytes, int minute)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    LARGE_INTEGER at;
    at.QuadPart = bytes;
    // Moving the pointer and then setting the end there gives the file its size; 0 bytes works the
    // same way and leaves it empty.
    ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(h));
    SYSTEMTIME st = {2026, 5, 0, 4, 10, WORD(minute), 0, 0};
    FILETIME ft;
    SystemTimeToFileTime(&st, &ft);
    // Set after the size, because resizing counts as a change to the file and could replace the
    // write time that the age order rests on.
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
    CloseHandle(h);
}
} // namespace

// Checks the pass from both sides: the count that Prune returns and the files left on disk, so
// neither a wrong count nor a wrong choice of file gets through.
TEST_P(HistoryBySize, KeepsMaxFilesWorthBesideTheCurrentFile)
{
    const RetentionCase& c = GetParam();
    CTestDir dir;
    for (size_t i = 0; i < c.files.size(); ++i)
    {
        // Widening char by char is enough because the names are plain ASCII.
        const std::string n = c.files[i].name;
        MakeFile(dir / std::wstring(n.begin(), n.end()), c.files[i].kib << 10, int(i));
    }
    CHostRetention retention;
    ASSERT_TRUE(retention.Set(dir / L"app_NET.log", c.maxFiles, 1));
    size_t gone = 0;
    // The expected count comes from the stays flags, so a case states its outcome just once.
    for (const OldFile& f : c.files)
        gone += f.stays ? 0 : 1;
    EXPECT_EQ(gone, retention.Prune(c.current));
    for (const OldFile& f : c.files)
    {
        const std::string n = f.name;
        EXPECT_EQ(f.stays, FileExists(dir / std::wstring(n.begin(), n.end()))) << n;
    }
    EXPECT_EQ(0u, retention.Prune(c.current)); // a second pass finds nothing more
}

// Going from the newest file back, files stay until the sum of their sizes reaches the budget. In
// FullFiles that is 3072 KiB: _5, _4 and _3 add up to 1100, 2200 and 3300, so _3 still stays and
// _2 goes. In CurrentAndTheFileReachingTheBudget it is 2048 KiB: 700, 1400, 2100, so _2 stays and
// the 1500 KiB file goes. Each name becomes part of a test name, so it may hold only letters and
// digits and must be unique.
INSTANTIATE_TEST_SUITE_P(Files, HistoryBySize,
                         ::testing::Values(
                             // Full files: the three newest beside the current one stay.
                             RetentionCase{"FullFiles",
                                           3,
                                           6,
                                           {{"app_NET.log", 1100, false},
                                            {"app_NET_1.log", 1100, false},
                                            {"app_NET_2.log", 1100, false},
                                            {"app_NET_3.log", 1100, true},
                                            {"app_NET_4.log", 1100, true},
                                            {"app_NET_5.log", 1100, true},
                                            {"app_NET_6.log", 10, true}}},
                             // Files that connections barely wrote to count for what they hold.
                             RetentionCase{"SmallFilesCountTheirSize",
                                           3,
                                           9,
                                           {{"app_NET.log", 1024, true},
                                            {"app_NET_1.log", 1024, true},
                                            {"app_NET_2.log", 1024, true},
                                            {"app_NET_5.log", 0, true},
                                            {"app_NET_6.log", 1, true},
                                            {"app_NET_7.log", 2, true},
                                            {"app_NET_8.log", 0, true},
                                            {"app_NET_9.log", 0, true}}},
                             // The current file stays even when it is the oldest; the file that
                             // reaches the budget stays too.
                             RetentionCase{"CurrentAndTheFileReachingTheBudget",
                                           2,
                                           1,
                                           {{"app_NET_1.log", 5, true},
                                            {"app_NET.log", 1500, false},
                                            {"app_NET_2.log", 700, true},
                                            {"app_NET_3.log", 700, true},
                                            {"app_NET_4.log", 700, true}}},
                             // Names that only look alike are not the log's.
                             RetentionCase{"OtherNamesStay",
                                           1,
                                           3,
                                           {{"app_NET_01.log", 2048, true},
                                            {"app_NET_(2).log", 2048, true},
                                            {"app_NETX_1.log", 2048, true},
                                            {"xapp_NET_1.log", 2048, true},
                                            {"app_NET_1.txt", 2048, true},
                                            {"app_NET_1.log", 2048, false},
                                            {"app_NET_2.log", 2048, true},
                                            {"app_NET_3.log", 0, true}}},
                             RetentionCase{"NoneKeepsAll",
                                           0,
                                           2,
                                           {{"app_NET.log", 2048, true},
                                            {"app_NET_1.log", 2048, true},
                                            {"app_NET_2.log", 2048, true}}}),
                         [](const ::testing::TestParamInfo<RetentionCase>& i)
                         { return std::string(i.param.name); });

namespace
{
// One text given to the guard and what has to come out of it.
struct GuardCase
{
    const char* name;
    std::string text;
    // Control characters after this many bytes pass unchanged, which is how a line keeps its own
    // CR LF.
    size_t escaped; // leading bytes whose control characters show escaped
    // When true, the note mark is escaped wherever it stands, even beyond the escaped bytes; when
    // false it is left as it is.
    bool record;
    std::string want;
};
void PrintTo(const GuardCase& c, std::ostream* os)
{
    *os << c.name;
}

class Guard : public ::testing::TestWithParam<GuardCase>
{
};
} // namespace

// The result is read by Text and Length together, so the comparison doesn't depend on a closing
// NUL.
TEST_P(Guard, ShowsControlsAndKeepsTheNoteMarkOutOfRecords)
{
    const GuardCase& c = GetParam();
    CGuardedText guard;
    ASSERT_TRUE(guard.Guard(c.text.data(), c.text.size(), c.escaped, c.record));
    EXPECT_EQ(c.want, std::string(guard.Text(), guard.Length()));
    // Text that needs no change comes back as the caller's own pointer, so the caller's buffer
    // must outlive the use of Text.
    if (c.want == c.text)
    {
        EXPECT_EQ(c.text.data(), guard.Text()); // nothing copied
    }
}

// The mark is "TavroHost:" in exactly this case with the colon attached, and only its colon is
// replaced, by \x3a. ColumnsOnly escapes 7 bytes, "[M\r\nX] ", so the breaks after "a" and "b"
// stay. MarkInANote escapes 28 bytes, all but the final CR LF, and keeps its mark because it is no
// record.
INSTANTIATE_TEST_SUITE_P(
    Lines, Guard,
    ::testing::Values(GuardCase{"Plain", "[MOD] hello\r\n", 6, true, "[MOD] hello\r\n"},
                      GuardCase{"ColumnsOnly", "[M\r\nX] a\r\nb\r\n", 7, true,
                                "[M\\x0d\\x0aX] a\r\nb\r\n"},
                      GuardCase{"AllControls", std::string("a\x01\x1f\x7f\tz\r\n"), 6, false,
                                "a\\x01\\x1f\\x7f\\x09z\r\n"},
                      GuardCase{"MarkInRecordText", "[I] x\r\nTavroHost: client 1 gone\r\n", 4,
                                true, "[I] x\r\nTavroHost\\x3a client 1 gone\r\n"},
                      GuardCase{"EveryMark", "TavroHost:TavroHost:Tavro", 0, true,
                                "TavroHost\\x3aTavroHost\\x3aTavro"},
                      GuardCase{"MarkInANote", "[I] TavroHost: client 1 gone\r\n", 28, false,
                                "[I] TavroHost: client 1 gone\r\n"},
                      GuardCase{"OtherCases", "tavrohost: TavroHost TAVROHOST:", 0, true,
                                "tavrohost: TavroHost TAVROHOST:"}),
    [](const ::testing::TestParamInfo<GuardCase>& i) { return std::string(i.param.name); });

// A plain TEST may share the name Guard with the fixture above, since the parameterized suite is
// registered as Lines/Guard.
TEST(Guard, EscapesIntoABoundedBufferAtWholeEscapes)
{
    char out[8];
    // The size includes the closing NUL, so 7 characters fit. "a" and the first escape take 5, and
    // a second escape would need 9. Output ends there: the "b" is not added either, although it
    // alone would fit.
    EXPECT_EQ(5u, CGuardedText::EscapeControls("a\r\nb", out, 8)); // "a\x0d" then \x0a won't fit
    EXPECT_STREQ("a\\x0d", out);
    // A buffer of one byte has room for the NUL only, so the result is an empty string and the
    // length 0.
    EXPECT_EQ(0u, CGuardedText::EscapeControls("x", out, 1));
    EXPECT_STREQ("", out);
    EXPECT_EQ(3u, CGuardedText::EscapeControls("abc", out, 8));
    EXPECT_STREQ("abc", out);
}

// The Tavro.ini reader: numbers read whole into 64 bits and held to their
// range, with a note for every value not used as written; and the shared
// [Server] and [Options] keys with the library's and the server's defaults.
#include "CCommonSettings.h"
#include "CIniFile.h"
#include "CTestDir.h"
#include "Tavro.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <string>

namespace
{
// A Tavro.ini with the given text in a temp folder of its own.
class IniText
{
public:
    explicit IniText(const std::string& text) : m_path(m_dir / L"Tavro.ini")
    {
        CTestDir::WriteAll(m_path, text);
    }
    const wchar_t* Path() const { return m_path.c_str(); }

private:
    CTestDir m_dir;
    std::wstring m_path;
};

struct NumberCase
{
    const char* name;
    std::string value; // of [Host] Key; "<missing>" leaves the key out
    int64_t low, high;
    int64_t want;
    bool noted; // a note says the value was not used as written
};
void PrintTo(const NumberCase& c, std::ostream* os)
{
    *os << c.name;
}
class IniNumber : public ::testing::TestWithParam<NumberCase>
{
};
} // namespace

TEST_P(IniNumber, IsReadWholeAndHeldToItsRange)
{
    const NumberCase& c = GetParam();
    IniText ini(c.value == "<missing>" ? "[Host]\r\nOther=1\r\n"
                                       : "[Host]\r\nKey=" + c.value + "\r\n");
    std::vector<std::string> notes;
    const CIniFile file(ini.Path(), &notes);
    EXPECT_EQ(c.want, file.Number(L"Host", L"Key", 77, c.low, c.high));
    EXPECT_EQ(c.noted ? 1u : 0u, notes.size());
    if (!notes.empty())
    {
        EXPECT_NE(std::string::npos, notes[0].find("[Host] Key=")) << notes[0];
        EXPECT_NE(std::string::npos, notes[0].find(std::to_string(c.want) + " is used"))
            << notes[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, IniNumber,
    ::testing::Values(
        NumberCase{"Plain", "4000", 0, 65535, 4000, false},
        NumberCase{"Missing", "<missing>", 0, 100, 77, false},
        NumberCase{"Empty", "", 0, 100, 77, false},
        NumberCase{"Blanks", "  12  ", 0, 100, 12, false},
        NumberCase{"Plus", "+5", 0, 100, 5, false},
        // 4294967295 and -1 read as 32 bits are the same word: read whole they
        // are held to opposite ends.
        NumberCase{"AllOnesAboveTheRange", "4294967295", 0, 60000, 60000, true},
        NumberCase{"MinusOneBelowTheRange", "-1", 0, 60000, 0, true},
        NumberCase{"WouldWrapTimesAThousand", "4294968", 0, 604800, 604800, true},
        NumberCase{"DigitsBeyondSixtyFourBits", std::string(40, '9'), 0, 1024, 1024, true},
        NumberCase{"NegativeBeyondSixtyFourBits", "-" + std::string(40, '9'), INT64_MIN, 0,
                   INT64_MIN, false},
        NumberCase{"AtTheEnds", "-2147483648", INT32_MIN, INT32_MAX, INT32_MIN, false},
        NumberCase{"NotANumberReadsAsZero", "many", 0, 100, 0, true},
        NumberCase{"NotANumberHeldToTheRange", "many", 1, 100, 1, true},
        NumberCase{"TrailingText", "12abc", 0, 100, 12, true},
        NumberCase{"Hex", "0x10", 0, 100, 0, true}),
    [](const ::testing::TestParamInfo<NumberCase>& i) { return std::string(i.param.name); });

TEST(IniNumber, OutsideTheRangeCanGiveAValueOfItsOwn)
{
    IniText ini("[Server]\r\nA=70000\r\nB=0\r\nC=443\r\n");
    std::vector<std::string> notes;
    const CIniFile file(ini.Path(), &notes);
    EXPECT_EQ(36888, file.Number(L"Server", L"A", 1, 1, 65535, 36888));
    EXPECT_EQ(0, file.Number(L"Server", L"B", 1, 1, 65535, 0));
    EXPECT_EQ(443, file.Number(L"Server", L"C", 1, 1, 65535, 0));
    EXPECT_EQ(2u, notes.size());
}

// Proves: for a setting that 0 would turn off, text with no number at all
// gives the default (held to the range) and says so; a number, even one with
// trailing text or outside the range, is read as Number reads it.
TEST(IniNumber, NoNumberAtAllCanGiveTheDefault)
{
    IniText ini("[Host]\r\nA=abc\r\nB=12abc\r\nC=0\r\nD=-\r\nE=900\r\nF=\r\n");
    std::vector<std::string> notes;
    const CIniFile file(ini.Path(), &notes);
    EXPECT_EQ(60, file.NumberOrDefault(L"Host", L"A", 60, 1, 100));
    ASSERT_EQ(1u, notes.size());
    EXPECT_NE(std::string::npos, notes[0].find("[Host] A=abc: not a number; the default 60 is used"))
        << notes[0];
    EXPECT_EQ(12, file.NumberOrDefault(L"Host", L"B", 60, 1, 100));
    EXPECT_EQ(0, file.NumberOrDefault(L"Host", L"C", 60, 0, 100));
    EXPECT_EQ(60, file.NumberOrDefault(L"Host", L"D", 60, 0, 100));
    EXPECT_EQ(100, file.NumberOrDefault(L"Host", L"E", 60, 0, 100));
    EXPECT_EQ(60, file.NumberOrDefault(L"Host", L"F", 60, 0, 100)); // empty: the default, unsaid
    EXPECT_EQ(60, file.NumberOrDefault(L"Host", L"Missing", 60, 0, 100));
    EXPECT_EQ(4u, notes.size()); // A, B, D and E
}

TEST(IniNumber, NoFileGivesEveryDefault)
{
    const CIniFile none(nullptr);
    EXPECT_FALSE(none.Exists());
    EXPECT_EQ(5, none.Number(L"Host", L"Key", 5, 0, 10));
    EXPECT_TRUE(none.Switch(L"Host", L"Key", true));
    wchar_t text[8];
    none.Text(L"Host", L"Key", L"dflt", text, 8);
    EXPECT_STREQ(L"dflt", text);
}

namespace
{
struct SharedCase
{
    const char* name;
    std::string ini;
    bool serverDefaults; // the server's columns (all four) before reading
    uint32_t unusablePort;
    uint32_t port, timeoutMs, columns, cacheMiB;
    int32_t lines;
};
void PrintTo(const SharedCase& c, std::ostream* os)
{
    *os << c.name;
}
class SharedKeys : public ::testing::TestWithParam<SharedCase>
{
};
} // namespace

TEST_P(SharedKeys, GiveTheSameSettingsToTheLibraryAndTheServer)
{
    const SharedCase& c = GetParam();
    IniText ini(c.ini);
    CCommonSettings s;
    if (c.serverDefaults)
        s.m_columns = CCommonSettings::kColumnBits;
    s.Read(CIniFile(ini.Path()), c.unusablePort);
    EXPECT_EQ(c.port, s.m_port);
    EXPECT_EQ(c.timeoutMs, s.m_connectTimeoutMs);
    EXPECT_EQ(c.columns, s.m_columns);
    EXPECT_EQ(c.cacheMiB, s.m_cacheMiB);
    EXPECT_EQ(c.lines, s.m_maxBufLines);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SharedKeys,
    ::testing::Values(
        SharedCase{"LibraryDefaults", "", false, 0, 36888, 3000, TAVRO_OPT_TIME_COLUMN, 4, 1024},
        SharedCase{"ServerDefaults", "", true, 36888, 36888, 3000, 0xF, 4, 1024},
        // Empty column keys (as the sample ships them) keep each program's default.
        SharedCase{"EmptyColumnKeys",
                   "[Options]\r\nLocal Log Time=\r\nLocal Module Name=\r\nLocal Thread "
                   "ID=\r\nLocal Log Level=\r\n",
                   true, 36888, 36888, 3000, 0xF, 4, 1024},
        SharedCase{"ColumnsSetForBoth", "[Options]\r\nLocal Log Time=0\r\nLocal Log Level=1\r\n",
                   true, 36888, 36888, 3000, 0x7, 4, 1024},
        SharedCase{"TimeoutAndCacheHeld",
                   "[Server]\r\nConnect Timeout=4294967295\r\n[Options]\r\nLocal File Cache "
                   "Size=2000\r\nMaxBufLines=99999999999\r\n",
                   false, 0, 36888, 60000, TAVRO_OPT_TIME_COLUMN, 1024, INT32_MAX},
        SharedCase{"PortThatIsNoPortForTheLibrary", "[Server]\r\nPort=70000\r\n", false, 0, 0, 3000,
                   TAVRO_OPT_TIME_COLUMN, 4, 1024},
        SharedCase{"PortThatIsNoPortForTheServer", "[Server]\r\nPort=70000\r\n", true, 36888, 36888,
                   3000, 0xF, 4, 1024}),
    [](const ::testing::TestParamInfo<SharedCase>& i) { return std::string(i.param.name); });

TEST(SharedKeys, CacheAndAddressHelpers)
{
    EXPECT_EQ(1024u, CCommonSettings::ClampCacheMiB(4096));
    EXPECT_EQ(1024u, CCommonSettings::ClampCacheMiB(0xFFFFFFFFull));
    EXPECT_EQ(7u, CCommonSettings::ClampCacheMiB(7));
    char address[16];
    memset(address, 'x', sizeof address);
    CCommonSettings::CopyAddress(address, "12345678901234567890");
    EXPECT_STREQ("123456789012345", address);
}

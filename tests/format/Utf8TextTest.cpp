// UTF-8 out of wide text, the repair of ill-formed UTF-8 and the JSON string
// escape: each case's bytes as the standard's tables give them.
#include "Utf8Text.h"
#include <gtest/gtest.h>
#include <string>

namespace
{
// Measures first, then writes into a string of just that size. PutWide is given no capacity, so
// the measured length is the only bound, and comparing it with the returned end proves that both
// passes agree.
std::string FromWide(const std::wstring& w)
{
    std::string out(utf8text::WideLength(w.data(), w.size()), '\0');
    char* end = utf8text::PutWide(&out[0], w.data(), w.size());
    EXPECT_EQ(out.size(), size_t(end - out.data()));
    return out;
}

// The length must be measured, as a repair can change it: the two bytes FF FE become six.
std::string Repaired(const std::string& s)
{
    std::string out(utf8text::RepairedLength(s.data(), s.size()), '\0');
    char* end = utf8text::PutRepaired(&out[0], s.data(), s.size());
    EXPECT_EQ(out.size(), size_t(end - out.data()));
    return out;
}

std::string Json(const std::string& s)
{
    std::string out(utf8text::JsonLength(s.data(), s.size()), '\0');
    // For an empty input out is empty too, and &out[0] is then the address of the string's
    // terminator, so the call still gets a valid pointer.
    char* end = utf8text::PutJson(&out[0], s.data(), s.size());
    EXPECT_EQ(out.size(), size_t(end - out.data()));
    return out;
}

struct WideCase
{
    // Becomes the last part of the test's name, so it must be unique within the suite and hold
    // only letters and digits.
    const char* name;
    // UTF-16 units, so a character beyond U+FFFF takes two elements.
    std::wstring wide;
    std::string utf8;
};

class WideToUtf8 : public ::testing::TestWithParam<WideCase>
{
};
} // namespace

TEST_P(WideToUtf8, GivesTheBytesOfEachCharacter)
{
    EXPECT_EQ(GetParam().utf8, FromWide(GetParam().wide));
}

// The pair D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes in UTF-8. A surrogate
// without its partner gives one U+FFFD, so a reversed pair gives two. The last case holds the
// largest three-byte value and both ends of the two-byte range.
INSTANTIATE_TEST_SUITE_P(
    Cases, WideToUtf8,
    ::testing::Values(
        WideCase{"Ascii", L"abc", "abc"},
        WideCase{"Greek", L"\x039A\x03B1\x03BB\x03B7\x03BC\x03AD\x03C1\x03B1",
                 "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1"},
        WideCase{"Cjk", L"\x65E5\x672C", "\xE6\x97\xA5\xE6\x9C\xAC"},
        WideCase{"EmojiPair", L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        WideCase{"LoneHigh",
                 L"a\xD83D"
                 L"b",
                 "a\xEF\xBF\xBD"
                 "b"},
        WideCase{"LoneLowAfterPair", L"\xD83D\xDE00\xDE00", "\xF0\x9F\x98\x80\xEF\xBF\xBD"},
        WideCase{"ReversedPair", L"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        WideCase{"HighAtTheEnd", L"x\xD800", "x\xEF\xBF\xBD"},
        WideCase{"LastOfTheBmp", L"\xFFFF\x07FF\x0080", "\xEF\xBF\xBF\xDF\xBF\xC2\x80"}),
    [](const ::testing::TestParamInfo<WideCase>& info) { return std::string(info.param.name); });

namespace
{
struct RepairCase
{
    const char* name;
    std::string in;
    std::string out; // what the repair gives; equal to in for well-formed text
};

class Utf8Repair : public ::testing::TestWithParam<RepairCase>
{
};
} // namespace

TEST_P(Utf8Repair, KeepsWellFormedBytesAndReplacesEachMaximalSubpart)
{
    const RepairCase& c = GetParam();
    EXPECT_EQ(c.out, Repaired(c.in));
    // IsWellFormed must say yes exactly where the repair changed nothing, so each case checks the
    // two functions against each other.
    EXPECT_EQ(c.in == c.out, utf8text::IsWellFormed(c.in.data(), c.in.size()));
}

// A macro for a literal, so that it joins its neighbours in the table; the literal's end also
// stops the hex escape before a following letter.
#define FFFD "\xEF\xBF\xBD"
// A cut sequence that began correctly gives one replacement: E2 82 before "z" is one, and "z" is
// kept. Where the second byte is not allowed behind the lead, each byte counts alone: E0 needs A0
// to BF next, so E0 80 AF gives three.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Repair,
    ::testing::Values(RepairCase{"AllLengths", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                                 "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                      RepairCase{"LargestCodePoint", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
                      RepairCase{"StrayContinuation", "a\x80z", "a" FFFD "z"},
                      RepairCase{"OverlongTwo", "\xC0\xAF", FFFD FFFD},
                      RepairCase{"OverlongThree", "\xE0\x80\xAF", FFFD FFFD FFFD},
                      RepairCase{"Surrogate", "\xED\xA0\x80", FFFD FFFD FFFD},
                      RepairCase{"AboveTheRange", "\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
                      RepairCase{"CutThree", "\xE2\x82z", FFFD "z"},
                      RepairCase{"CutFourAtTheEnd", "\xF0\x9F\x98", FFFD},
                      RepairCase{"NoLeadByte", "\xFF\xFE", FFFD FFFD},
                      RepairCase{"Latin1Word",
                                 "Gr\xFC\xDF"
                                 "e",
                                 "Gr" FFFD FFFD "e"}),
    [](const ::testing::TestParamInfo<RepairCase>& info) { return std::string(info.param.name); });

// Repair and escape work together: the C3 before a quote lacks its continuation byte and is
// replaced, but must not swallow the quote, which is still escaped.
TEST(Utf8Json, EscapesQuotesBackslashesAndControlsOnly)
{
    EXPECT_EQ("a\\\"b\\\\c", Json("a\"b\\c"));
    EXPECT_EQ("\\r\\n\\t\\b\\f\\u0000\\u001f\\u0001", Json(std::string("\r\n\t\b\f\0\x1F\x01", 8)));
    // DEL, slash and characters beyond ASCII (U+2028 too) stand as they are.
    EXPECT_EQ("\x7F/\xE2\x80\xA8\xCE\xB1", Json("\x7F/\xE2\x80\xA8\xCE\xB1"));
    // Ill-formed bytes come out as U+FFFD, so the string is always UTF-8.
    EXPECT_EQ("x" FFFD "\\\"", Json("x\xC3\""));
    // The surrounding quotes are not part of the result, so nothing comes out of nothing.
    EXPECT_EQ("", Json(""));
}

TEST(Utf8Json, ControlCharactersNeverPassUnescaped)
{
    for (int b = 0; b < 0x20; ++b)
    {
        // Built from a count and a character so that byte 0 also gives a string of length one.
        const std::string out = Json(std::string(1, char(b)));
        // The cast keeps bytes from 0x80 up from comparing as negative where char is signed.
        for (char c : out)
            EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "byte " << b;
        EXPECT_EQ('\\', out[0]);
    }
}

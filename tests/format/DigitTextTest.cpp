// The digit and hex toolbox alone: each writer against the text printf would give, written
// into a guarded buffer, so a writer that returns the wrong end or writes past it shows.
#include "DigitText.h"
#include <gtest/gtest.h>
#include <string>

using namespace digittext;

namespace
{
// One writer call and the exact characters it must produce. The instantiation at the end of the
// file supplies the cases, and the name becomes the suffix of the test's name.
struct DigitCase
{
    const char* name;
    // Takes the place to write and returns one past the last character written. The cases pass
    // lambdas without captures, since only those convert to a plain function pointer.
    char* (*write)(char* p);
    std::string expected;
};

class DigitTextTest : public ::testing::TestWithParam<DigitCase>
{
};
} // namespace

TEST_P(DigitTextTest, WritesExactlyTheText)
{
    const DigitCase& c = GetParam();
    // Eight guard bytes come before the output and 88 bytes are left for it, far more than the
    // longest expected text needs.
    char buffer[96];
    // No expected text contains '#', so a changed guard byte can only come from the writer.
    memset(buffer, '#', sizeof buffer);
    char* end = c.write(buffer + 8);
    // Both bounds are ASSERTs because the string below is built from the range up to end; a
    // pointer outside the buffer has to stop the test first.
    ASSERT_GE(end, buffer + 8);
    ASSERT_LE(end, buffer + sizeof buffer);
    EXPECT_EQ(std::string(buffer + 8, end), c.expected);
    EXPECT_EQ(std::string(buffer, 8), std::string(8, '#')) << "written before the start";
    // An end equal to the buffer's end is allowed by the check above, but must not be
    // dereferenced.
    if (end < buffer + sizeof buffer)
    {
        // This also catches a writer that adds a terminating NUL, as the text is meant to end
        // without one.
        EXPECT_EQ(*end, '#') << "written past the end";
    }
}

// The two tie cases are exact in binary: 0.0078125 lies midway between 0.007812 and 0.007813, and
// 0.0234375 between 0.023437 and 0.023438. Each must go to the even last digit, so one rounds down
// and the other up.
INSTANTIATE_TEST_SUITE_P(
    Cases, DigitTextTest,
    ::testing::Values(
        DigitCase{"PaddedZero", [](char* p) { return PutPadded(p, 0, 1); }, "0"},
        DigitCase{"PaddedToWidth", [](char* p) { return PutPadded(p, 7, 3); }, "007"},
        DigitCase{"PaddedWiderThanWidth", [](char* p) { return PutPadded(p, 12345, 2); }, "12345"},
        DigitCase{"PaddedLargest", [](char* p) { return PutPadded(p, 4294967295u, 4); },
                  "4294967295"},
        DigitCase{"PaddedSixOfFraction", [](char* p) { return PutPadded(p, 42, 6); }, "000042"},
        DigitCase{"SignedZero", [](char* p) { return PutSigned(p, 0); }, "0"},
        DigitCase{"SignedMinusOne", [](char* p) { return PutSigned(p, -1); }, "-1"},
        DigitCase{"SignedLowest", [](char* p) { return PutSigned(p, INT32_MIN); }, "-2147483648"},
        DigitCase{"SignedHighest", [](char* p) { return PutSigned(p, INT32_MAX); }, "2147483647"},
        DigitCase{"Unsigned64Zero", [](char* p) { return PutUnsigned64(p, 0); }, "0"},
        DigitCase{"Unsigned64Largest", [](char* p) { return PutUnsigned64(p, ~0ull); },
                  "18446744073709551615"},
        DigitCase{"Hex8Zero", [](char* p) { return PutHex8(p, 0); }, "00000000"},
        DigitCase{"Hex8Lowercase", [](char* p) { return PutHex8(p, 0xDEADBEEFu); }, "deadbeef"},
        DigitCase{"Hex8Small", [](char* p) { return PutHex8(p, 0x1Au); }, "0000001a"},
        DigitCase{"LiteralWithoutNul", [](char* p) { return PutLiteral(p, "h: ...total "); },
                  "h: ...total "},
        DigitCase{"LiteralEmpty", [](char* p) { return PutLiteral(p, ""); }, ""},
        DigitCase{"CellLow", [](char* p) { return PutCell(p, 0x00); }, "00 "},
        DigitCase{"CellUppercase", [](char* p) { return PutCell(p, 0xAF); }, "AF "},
        DigitCase{"ShownPrintable",
                  [](char* p)
                  {
                      // 0x20 and 0x7E are the first and last bytes shown as themselves.
                      const unsigned char bytes[] = {0x20, 'A', 0x7E};
                      for (unsigned char b : bytes)
                          *p++ = kDumpCells.shown[b];
                      return p;
                  },
                  " A~"},
        DigitCase{"ShownControlAndHigh",
                  [](char* p)
                  {
                      // 0x1F and 0x7F sit just outside the printable range. 0x80 and 0xFF need the
                      // unsigned type, since a signed char would give a negative index into the
                      // table.
                      const unsigned char bytes[] = {0x00, 0x0D, 0x1F, 0x7F, 0x80, 0xFF};
                      for (unsigned char b : bytes)
                          *p++ = kDumpCells.shown[b];
                      return p;
                  },
                  "......"},
        DigitCase{"PreciseQuarter", [](char* p) { return PutPrecise(p, 15.25); }, "15.250000"},
        DigitCase{"PreciseBelowOne", [](char* p) { return PutPrecise(p, 0.25); }, "0.250000"},
        DigitCase{"PreciseNegative", [](char* p) { return PutPrecise(p, -3.5); }, "-3.500000"},
        DigitCase{"PreciseNegativeZero", [](char* p) { return PutPrecise(p, -0.0); }, "-0.000000"},
        DigitCase{"PreciseTieToEvenDown", [](char* p) { return PutPrecise(p, 0.0078125); },
                  "0.007812"},
        DigitCase{"PreciseTieToEvenUp", [](char* p) { return PutPrecise(p, 0.0234375); },
                  "0.023438"},
        DigitCase{"PreciseBeyondFastPath", [](char* p) { return PutPrecise(p, 1099511627776.0); },
                  "1099511627776.000000"}),
    [](const ::testing::TestParamInfo<DigitCase>& info) { return std::string(info.param.name); });

/*
 * Checks whole log records as CLogFormat renders them, in two ways: against literal texts and
 * against the printf rendering of ReferenceRender. A test calls Prepare first to set options and
 * line limit, then builds a record, formats it into a buffer and compares the text. The table
 * cases pin down headers, direction markers, totals and the cutting of long dumps. Two further
 * tests cover the exact size of a long dump and thousands of pseudo-random records.
 */
#include "FormatTestSupport.h"
#include "CLogFormat.h"
#include <gtest/gtest.h>
#include <cstring>
#include <random>

namespace
{
// Gives count consecutive byte values starting at from, wrapping after 0xFF. In Bytes(0, 2000) the
// byte at offset 0x7c0 is therefore 0xC0, which makes expected dump lines easy to work out.
std::string Bytes(int from, int count)
{
    std::string s;
    for (int i = 0; i < count; ++i)
        s += char((from + i) & 0xFF);
    return s;
}

size_t CountLines(const std::string& s)
{
    size_t n = 0;
    // Stepping by two moves past the CR LF just found; without it the same one would be found
    // forever.
    for (size_t at = 0; (at = s.find("\r\n", at)) != std::string::npos; at += 2)
        ++n;
    return n;
}

} // namespace

// Input of one data record and what its text must look like. Either expected or tail may be left
// empty, but the line count is compared in each case.
struct DumpCase
{
    const char* name;
    uint32_t options;
    std::string bytes;
    unsigned direction;
    // When false, a null pointer is passed instead of total, and the header shows the length
    // alone.
    bool hasTotal;
    int32_t total;
    // The number of dump lines allowed before the rest is replaced by a summary line. Zero or a
    // negative value means no limit.
    int32_t lineLimit;
    std::string expected; // whole text; empty: only the printf rendering is compared
    std::string tail;     // the text's last characters, when given
    size_t lines;         // CR LF count of the whole text
};

class DumpRecordTest : public ::testing::TestWithParam<DumpCase>
{
};

TEST_P(DumpRecordTest, Renders)
{
    const DumpCase& c = GetParam();
    CLogFormat format;
    // The third argument is 0 here, matching the false for precise in the ReferenceRender call
    // below.
    format.Prepare("DEMO", c.options, 0, c.lineLimit);
    const SYSTEMTIME t = ExampleTime();
    RecordPtr r(format.BuildDataRecord(4, c.bytes.data(), uint32_t(c.bytes.size()), c.direction,
                                       c.hasTotal ? &c.total : nullptr, &t, nullptr));
    ASSERT_TRUE(r);
    const char* message = nullptr;
    BufferPtr b(format.FormatRecord(r.get(), nullptr, &message));
    ASSERT_TRUE(b);
    const std::string text = TextOf(b.get());
    EXPECT_EQ(b->text[b->length], '\0');
    // The reference reads its fields from the built record, so a field stored wrongly would look
    // the same on both sides. The literal texts below are independent of that.
    EXPECT_EQ(text,
              ReferenceRender(*r, c.options, false, 0.0, format.OpeningThreadId(), c.lineLimit));
    if (!c.expected.empty())
    {
        EXPECT_EQ(text, c.expected);
    }
    if (!c.tail.empty())
    {
        ASSERT_GE(text.size(), c.tail.size());
        EXPECT_EQ(text.substr(text.size() - c.tail.size()), c.tail);
    }
    // Seven is the length of "Bytes" with its CR LF. For an empty payload this position is the end
    // of the text, so message must then point at the terminating NUL.
    EXPECT_EQ(CountLines(text), c.lines);
    // The message is the dump, right behind the header line.
    const size_t header = text.find("Bytes\r\n") + 7;
    EXPECT_EQ(message, b->text + header);
}

// A dump line of the 17-byte case's second line: one cell, fifteen blank cells,
// then fifteen blanks in the character column.
const std::string kSeventeenthByteLine =
    "00000010h: 47" + std::string(15 * 3 + 1, ' ') + ": G" + std::string(15, ' ') + "\r\n";

// The limit cases sit on both sides of the cut. With limit 3, 48 bytes fill exactly 3 lines and
// stay whole, while 49 bytes need 4 and are cut: header, 3 dump lines and the summary make 5.
// Without a limit, 2000 bytes give 125 dump lines and the header, 126 in all. The first case
// passes its length of 10 explicitly because its bytes include a NUL, where a plain literal would
// end.
INSTANTIATE_TEST_SUITE_P(
    Cases, DumpRecordTest,
    ::testing::Values(
        DumpCase{
            "ShortWorkedExample", 0x8, std::string("\x47\x45\x54\x20\x2F\x0D\x0A\x00\x01\xFF", 10),
            1, true, 300, 1024,
            "[2024-03-05 14:07:09:042] <-- 10(0x0000000a)/300(0x0000012c) Bytes\r\n"
            "00000000h: 47 45 54 20 2F 0D 0A 00 01 FF                   : GET /.....      \r\n",
            "", 2},
        DumpCase{"CutWorkedExample", 0x8, Bytes(0, 48), 0, false, 0, 2,
                 "[2024-03-05 14:07:09:042]   48(0x00000030) Bytes\r\n"
                 "00000000h: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F : ................\r\n"
                 "00000010h: 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F : ................\r\n"
                 "00000020h: ...total 3 lines, left is omitted ...\r\n",
                 "", 4},
        DumpCase{"Empty", 0, "", 2, false, 0, 1024, "--> 0(0x00000000) Bytes\r\n", "", 1},
        DumpCase{"EmptyWithColumns", 0xF, "", 0, true, 0, 1024, "",
                 "   0(0x00000000)/0(0x00000000) Bytes\r\n", 1},
        DumpCase{
            "SixteenBytes", 0, "0123456789ABCDEF", 3, false, 0, 1024,
            "<<- 16(0x00000010) Bytes\r\n"
            "00000000h: 30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46 : 0123456789ABCDEF\r\n",
            "", 2},
        DumpCase{
            "SeventeenBytes", 0, "0123456789ABCDEFG", 0, false, 0, 1024,
            "  17(0x00000011) Bytes\r\n"
            "00000000h: 30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46 : 0123456789ABCDEF\r\n" +
                kSeventeenthByteLine,
            "", 3},
        DumpCase{
            "HighBytes", 0, Bytes(0x80, 128), 0, false, 0, 1024, "",
            "00000070h: F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF : ................\r\n", 9},
        DumpCase{"ControlBytesAndPrintableEdges", 0, Bytes(0, 32) + " ~\x7F", 0, false, 0, 1024, "",
                 "00000020h: 20 7E 7F" + std::string(13 * 3 + 1, ' ') + ":  ~." +
                     std::string(13, ' ') + "\r\n",
                 4},
        DumpCase{
            "LimitThreeFull", 0x8, Bytes(0, 48), 0, false, 0, 3, "",
            "00000020h: 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F :  !\"#$%&'()*+,-./\r\n",
            4},
        DumpCase{
            "LimitThreeCut", 0x8, Bytes(0, 49), 0, false, 0, 3, "",
            "00000020h: 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F :  !\"#$%&'()*+,-./\r\n"
            "00000030h: ...total 4 lines, left is omitted ...\r\n",
            5},
        DumpCase{"LimitOneCutsPartialLine", 0, Bytes(0, 20), 0, false, 0, 1, "",
                 "00000010h: ...total 2 lines, left is omitted ...\r\n", 3},
        DumpCase{
            "LimitZeroNeverCuts", 0, Bytes(0, 2000), 0, false, 0, 0, "",
            "000007c0h: C0 C1 C2 C3 C4 C5 C6 C7 C8 C9 CA CB CC CD CE CF : ................\r\n",
            126},
        DumpCase{"NegativeLimitNeverCuts", 0, Bytes(0, 2000), 0, false, 0, -5, "", "", 126},
        DumpCase{"DirectionFour", 0, "A", 4, false, 0, 1024,
                 "??? 1(0x00000001) Bytes\r\n00000000h: 41" + std::string(46, ' ') + ": A" +
                     std::string(15, ' ') + "\r\n",
                 "", 2},
        DumpCase{"Direction255", 0, "", 255, false, 0, 1024, "??? 0(0x00000000) Bytes\r\n", "", 1},
        DumpCase{"NegativeTotal", 0, "", 1, true, -2, 1024,
                 "<-- 0(0x00000000)/-2(0xfffffffe) Bytes\r\n", "", 1},
        DumpCase{"MaxTotal", 0, "", 1, true, 0x7FFFFFFF, 1024,
                 "<-- 0(0x00000000)/2147483647(0x7fffffff) Bytes\r\n", "", 1},
        DumpCase{"MinTotal", 0, "", 1, true, int32_t(0x80000000u), 1024,
                 "<-- 0(0x00000000)/-2147483648(0x80000000) Bytes\r\n", "", 1}),
    [](const ::testing::TestParamInfo<DumpCase>& info) { return std::string(info.param.name); });

TEST(DumpRecord, LongDumpGetsOneOffBufferWithExactSize)
{
    CLogFormat format;
    // Options 0 leaves out the columns and line limit 0 prevents a cut, so the size depends only
    // on the header and the payload.
    format.Prepare("DEMO", 0, 0, 0);
    const std::string bytes = Bytes(7, 2000); // 125 lines: well above the shared area
    const SYSTEMTIME t = ExampleTime();
    RecordPtr r(format.BuildDataRecord(4, bytes.data(), 2000, 0, nullptr, &t, nullptr));
    BufferPtr b(format.FormatRecord(r.get(), nullptr, nullptr));
    ASSERT_TRUE(b);
    EXPECT_NE(b.get(), format.SharedBuffer());
    EXPECT_EQ(b->refCount, 1);
    // A dump line has 79 characters: 11 for the offset, 48 for the cells, 2 for the colon and
    // blank, 16 shown characters and CR LF. The total is 26 + 9875 = 9901.
    EXPECT_EQ(size_t(b->length), 26 + 125 * 79u); // header "  2000(0x000007d0) Bytes\r\n"
}

// Every option, level, time, module, direction, total, length and line limit
// against the plain printf rendering.
TEST(DumpRecord, MatchesPrintfRenderingForRandomRecords)
{
    // The fixed seed repeats the same draws on each run, so an iteration number from a failure
    // message can be reached again.
    std::mt19937 rng(20240305);
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    // Payloads stay below 600 bytes, at most 38 lines, so the small limits often cut and 1024
    // never does.
    const int32_t limits[] = {-3, 0, 1, 2, 3, 5, 1024};
    CLogFormat format;
    std::vector<char> bytes(600);
    for (int iteration = 0; iteration < 3000; ++iteration)
    {
        // The low four bits choose the columns. Half of the time higher bits are set too; the
        // reference ignores them, so the formatter must do the same.
        const uint32_t options = pick(16) | (pick(2) ? 0xF0u << pick(20) : 0u);
        const int32_t precise = int32_t(pick(2));
        const int32_t limit = limits[pick(7)];
        format.Prepare("X", options, precise, limit);
        // One time in four the fields take any 16-bit value, such as month 65535, to cover numbers
        // wider than their printf width.
        SYSTEMTIME t = pick(4) ? MakeTime(2000 + pick(100), 1 + pick(12), 1 + pick(31), pick(24),
                                          pick(60), pick(60), pick(1000))
                               : MakeTime(pick(65536), pick(65536), pick(65536), pick(65536),
                                          pick(65536), pick(65536), pick(65536));
        // At most 13 of the 16 zeroed bytes are filled, so the name stays terminated. Thirteen is
        // one more than the module column's padding width.
        char module[16] = {};
        const uint32_t moduleLength = pick(14);
        for (uint32_t i = 0; i < moduleLength; ++i)
            module[i] = char(0x20 + pick(0x5F));
        const unsigned level = pick(300);
        const uint32_t length = pick(4) ? pick(80) : pick(600);
        for (uint32_t i = 0; i < length; ++i)
            bytes[i] = char(pick(256));
        RecordPtr r;
        if (pick(2))
        {
            // A text record is passed as a C string, which a zero byte would end early, so zeros
            // are replaced.
            for (uint32_t i = 0; i < length; ++i)
                bytes[i] = bytes[i] ? bytes[i] : 'z';
            std::string text(bytes.data(), length);
            r.reset(format.BuildTextRecord(text.c_str(), level, &t, pick(6), module));
        }
        else
        {
            // An explicit -1 is drawn often because the reference treats it as no total.
            const int32_t total = pick(3) ? int32_t(rng()) : -1;
            r.reset(format.BuildDataRecord(level, bytes.data(), length,
                                           pick(2) ? pick(4) : pick(256),
                                           pick(2) ? &total : nullptr, &t, module));
        }
        ASSERT_TRUE(r);
        // The first form gives multiples of 1/1024, which include exact rounding ties such as
        // 8/1024 = 0.0078125. The second gives whole numbers up to about 4.3e18.
        const double value = pick(2) ? double(int32_t(rng())) / 1024.0 : double(rng()) * 1.0e9;
        const char* message = nullptr;
        BufferPtr b(format.RenderRecord(r.get(), value, &message));
        ASSERT_TRUE(b);
        const std::string text = TextOf(b.get());
        ASSERT_EQ(text, ReferenceRender(*r, options, precise != 0, value, format.OpeningThreadId(),
                                        limit))
            << "iteration " << iteration;
        // Equal lengths prove that the text is terminated and has no NUL inside.
        ASSERT_EQ(strlen(b->text), text.size());
        ASSERT_TRUE(message >= b->text && message <= b->text + b->length);
    }
}

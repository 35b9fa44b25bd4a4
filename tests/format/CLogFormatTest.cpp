/*
 * Checks how CLogFormat turns log records into finished lines. A test calls Prepare to choose
 * columns, precise time and line limit, builds a LogRecord, and passes it to FormatRecord, which
 * measures the precise value itself, or to RenderRecord, which is given one. The result is a
 * reference-counted FormatBuffer: the formatter's shared one when it is free and the line fits,
 * otherwise one of its own. Raw buffer pointers appear where a test checks the count around
 * release. The precise clock belongs to the process, so each Prepare with precise time on affects
 * other formatters too.
 */
#include "FormatTestSupport.h"
#include "CLogFormat.h"
#include <gtest/gtest.h>
#include <cstring>
#include <limits>
#include <random>
#include <thread>

namespace
{
// A text record whose payload is exactly the given bytes (NULs included),
// for payloads the builder cannot make.
RecordPtr RawTextRecord(const CLogFormat& format, const std::string& bytes, const SYSTEMTIME& t)
{
    LogRecord* r =
        format.BuildDataRecord(1, bytes.data(), uint32_t(bytes.size()), 0, nullptr, &t, "DEMO");
    // Relabels the data record as text after it is built. The payload and its length stay as they
    // are, so the formatter meets an inner NUL, or no NUL at all.
    r->kind = kRecordText;
    r->total = 0;
    return RecordPtr(r);
}

std::string ThreadColumn(uint32_t id)
{
    // The id is printed as a signed number with at least eight digits: 1234 gives [00001234].
    return Printf("[%08d]", int(id));
}

// Replaces every "{T}" with the thread column of id.
std::string WithThread(std::string s, uint32_t id)
{
    // Searching from the start again each time is fine, because the inserted column holds no "{T}"
    // and the loop therefore ends.
    for (size_t at; (at = s.find("{T}")) != std::string::npos;)
        s.replace(at, 3, ThreadColumn(id));
    return s;
}

class LogFormatTest : public ::testing::Test
{
protected:
    // 0xF turns on all four columns; as the table below shows, 0x1 is the module, 0x2 the thread,
    // 0x4 the level and 0x8 the time. The 0 turns precise time off and 1024 is the line limit.
    // Tests that need something else call Prepare again.
    void SetUp() override { m_format.Prepare("DEMO", 0xF, 0, 1024); }

    RecordPtr Text(const char* text, unsigned level = 1, const char* module = "DEMO")
    {
        return RecordPtr(m_format.BuildTextRecord(text, level, &m_time, 0, module));
    }

    CLogFormat m_format;
    SYSTEMTIME m_time = ExampleTime();
};
} // namespace

// ---- Text records, one table of column and payload cases ----

struct TextCase
{
    const char* name;
    uint32_t options;
    const char* module; // null: the default module
    unsigned level;
    std::string payload;
    // Such a payload goes through RawTextRecord, which ignores the row's level, direction and
    // module.
    bool raw;           // payload holds the record's exact bytes
    unsigned direction; // builder direction
    std::string expected;
    // Starts behind the columns and the space after them, but includes a direction marker and the
    // line end.
    std::string message; // where the message address points, up to the NUL
};

class TextRecordTest : public LogFormatTest, public ::testing::WithParamInterface<TextCase>
{
};

TEST_P(TextRecordTest, RendersLine)
{
    const TextCase& c = GetParam();
    m_format.Prepare(nullptr, c.options, 0, 1024); // default module "UNKNOWN"
    RecordPtr r = c.raw ? RawTextRecord(m_format, c.payload, m_time)
                        : RecordPtr(m_format.BuildTextRecord(c.payload.c_str(), c.level, &m_time,
                                                             c.direction, c.module));
    ASSERT_TRUE(r);
    // Not 0, so that the last check proves FormatRecord stored 0.0 itself while precise time is
    // off.
    double precise = -1.0;
    const char* message = nullptr;
    BufferPtr b(m_format.FormatRecord(r.get(), &precise, &message));
    ASSERT_TRUE(b);
    // The id is known only at run time. It is this thread's, because the Prepare call above ran
    // here.
    const std::string expected = WithThread(c.expected, GetCurrentThreadId());
    EXPECT_EQ(TextOf(b.get()), expected);
    // length leaves out the closing NUL, but the text must have one.
    EXPECT_EQ(b->text[b->length], '\0');
    EXPECT_EQ(std::string(message), c.message);
    EXPECT_EQ(precise, 0.0);
}

// The module column is 12 wide and holds at most 11 characters of the name, so longer names end in
// one blank. The level is kept in 8 bits: 260 becomes 260 - 256 = 4 and prints as Data, while 6
// and 255 have no name and print as x. A payload ends at its first NUL or at its length, whichever
// comes first; "ab\0cd\0" needs the explicit 6, or the string would stop at ab. The line end is
// added even behind a text that has one, which gives two.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextRecordTest,
    ::testing::Values(
        TextCase{"AllColumns", 0xF, "DEMO", 1, "Hello, world", false, 0,
                 "[2024-03-05 14:07:09:042][DEMO        ]{T}[1 - Error      ] Hello, world\r\n",
                 "Hello, world\r\n"},
        TextCase{"NoColumns", 0, "DEMO", 1, "Hello", false, 0, "Hello\r\n", "Hello\r\n"},
        TextCase{"OtherOptionBitsIgnored", 0xFFFFFFF0u, "DEMO", 1, "x", false, 0, "x\r\n", "x\r\n"},
        TextCase{"TimeOnly", 0x8, "DEMO", 2, "t", false, 0, "[2024-03-05 14:07:09:042] t\r\n",
                 "t\r\n"},
        TextCase{"Module11", 0x1, "ABCDEFGHIJK", 1, "x", false, 0, "[ABCDEFGHIJK ] x\r\n", "x\r\n"},
        TextCase{"Module20Cut", 0x1, "ABCDEFGHIJKLMNOPQRST", 1, "x", false, 0,
                 "[ABCDEFGHIJK ] x\r\n", "x\r\n"},
        TextCase{"DefaultModule", 0x1, nullptr, 1, "x", false, 0, "[UNKNOWN     ] x\r\n", "x\r\n"},
        TextCase{"EmptyModule", 0x1, "", 1, "x", false, 0, "[            ] x\r\n", "x\r\n"},
        TextCase{"Thread", 0x2, "DEMO", 1, "x", false, 0, "{T} x\r\n", "x\r\n"},
        TextCase{"Level0", 0x4, "DEMO", 0, "x", false, 0, "[0 - None       ] x\r\n", "x\r\n"},
        TextCase{"Level3", 0x4, "DEMO", 3, "x", false, 0, "[3 - Information] x\r\n", "x\r\n"},
        TextCase{"Level5", 0x4, "DEMO", 5, "x", false, 0, "[5 - Verbose    ] x\r\n", "x\r\n"},
        TextCase{"Level6", 0x4, "DEMO", 6, "x", false, 0, "[x - Unknown    ] x\r\n", "x\r\n"},
        TextCase{"Level255", 0x4, "DEMO", 255, "x", false, 0, "[x - Unknown    ] x\r\n", "x\r\n"},
        TextCase{"Level260StoredAs4", 0x4, "DEMO", 260, "x", false, 0, "[4 - Data       ] x\r\n",
                 "x\r\n"},
        TextCase{"NulInsidePayload", 0, "DEMO", 1, std::string("ab\0cd\0", 6), true, 0, "ab\r\n",
                 "ab\r\n"},
        TextCase{"PayloadWithoutNul", 0x8, "DEMO", 1, "abc", true, 0,
                 "[2024-03-05 14:07:09:042] abc\r\n", "abc\r\n"},
        TextCase{"EndsInCrLf", 0, "DEMO", 1, "line\r\n", false, 0, "line\r\n\r\n", "line\r\n\r\n"},
        TextCase{"Empty", 0x8, "DEMO", 1, "", false, 0, "[2024-03-05 14:07:09:042] \r\n", "\r\n"},
        TextCase{"EmptyNoColumns", 0, "DEMO", 1, "", false, 0, "\r\n", "\r\n"},
        TextCase{"DirectionMarker", 0, "DEMO", 1, "abc", false, 2, "--> abc\r\n", "--> abc\r\n"},
        TextCase{"HighBytes", 0, "DEMO", 1, "\x80\xff\x01 z", false, 0, "\x80\xff\x01 z\r\n",
                 "\x80\xff\x01 z\r\n"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// ---- Time column and precise value ----

TEST_F(LogFormatTest, PreciseTimeColumnPrintsGivenValue)
{
    m_format.Prepare("DEMO", 0x8, 1, 1024);
    RecordPtr r = Text("Hello, world");
    const char* message = nullptr;
    // RenderRecord prints the value it is handed, which makes an exact expected text possible.
    // 15.25 has an exact binary form, so its six decimals are certain.
    BufferPtr b(m_format.RenderRecord(r.get(), 15.25, &message));
    ASSERT_TRUE(b);
    EXPECT_EQ(TextOf(b.get()), "[2024-03-05 14:07:09:042(15.250000)] Hello, world\r\n");
    EXPECT_STREQ(message, "Hello, world\r\n");
}

TEST_F(LogFormatTest, PreciseValueIgnoredWhileSwitchOff)
{
    // The third argument is the switch. With 0 the given 15.25 must leave no trace, not even empty
    // brackets.
    m_format.Prepare("DEMO", 0x8, 0, 1024);
    RecordPtr r = Text("x");
    BufferPtr b(m_format.RenderRecord(r.get(), 15.25, nullptr));
    EXPECT_EQ(TextOf(b.get()), "[2024-03-05 14:07:09:042] x\r\n");
}

TEST_F(LogFormatTest, PreciseOffStoresZero)
{
    RecordPtr r = Text("x");
    // Any value but 0 will do; it must be overwritten, not left alone.
    double precise = 123.0;
    BufferPtr b(m_format.FormatRecord(r.get(), &precise, nullptr));
    ASSERT_TRUE(b);
    EXPECT_EQ(precise, 0.0);
}

TEST_F(LogFormatTest, PreciseValueStoredWithTimeColumnOff)
{
    // 0x7 is every column except the time. Precise time is on, so the value must still be measured
    // for the caller although nothing prints it.
    m_format.Prepare("DEMO", 0x7, 1, 1024);
    Sleep(20);
    RecordPtr r = Text("x");
    double precise = -1.0;
    BufferPtr b(m_format.FormatRecord(r.get(), &precise, nullptr));
    ASSERT_TRUE(b);
    // The bound is lower than the 20 ms slept, because Sleep can return up to a clock tick early.
    // The upper bound is wide enough for a busy machine.
    EXPECT_GE(precise, 15.0); // milliseconds since Prepare
    EXPECT_LT(precise, 60000.0);
    // The other three columns and the text contain no bracket of this kind, so finding one would
    // mean the value was printed.
    EXPECT_EQ(TextOf(b.get()).find('('), std::string::npos);
}

TEST_F(LogFormatTest, PrintedPreciseValueIsTheStoredOne)
{
    m_format.Prepare("DEMO", 0x8, 1, 1024);
    RecordPtr r = Text("x");
    double precise = -1.0;
    BufferPtr b(m_format.FormatRecord(r.get(), &precise, nullptr));
    ASSERT_TRUE(b);
    // The expected text is made from the value handed back. A second measurement for the column
    // would give other digits and fail here.
    EXPECT_EQ(TextOf(b.get()),
              "[2024-03-05 14:07:09:042(" + Printf("%03.6f", precise) + ")] x\r\n");
}

TEST_F(LogFormatTest, EveryPreciseOpenRestartsTheProcessClock)
{
    m_format.Prepare("DEMO", 0, 1, 1024);
    Sleep(40);
    const double before = CLogFormat::MeasurePreciseValue();
    CLogFormat other;
    // A different formatter is opened, yet m_format's next value must start again near 0. after is
    // compared with before, at least 35 ms, and not with a fixed bound.
    other.Prepare("OTHER", 0, 1, 1024);
    RecordPtr r = Text("x");
    double after = -1.0;
    BufferPtr b(m_format.FormatRecord(r.get(), &after, nullptr));
    EXPECT_GE(before, 35.0);
    EXPECT_GE(after, 0.0);
    EXPECT_LT(after, before);
}

TEST_F(LogFormatTest, TimeColumnFollowsEachRecordsTime)
{
    // Records of one second, the next second and back: the cached part of the
    // column must follow every change.
    m_format.Prepare("DEMO", 0x8, 0, 1024);
    // Each step changes something else: only the milliseconds, then the second, then the year
    // alone, then back to an earlier second. A cache that compared just the seconds would miss the
    // year. The last entry has a five-digit year and milliseconds, wider than their columns, which
    // must print in full.
    const SYSTEMTIME times[] = {
        MakeTime(2024, 3, 5, 14, 7, 9, 42),  MakeTime(2024, 3, 5, 14, 7, 9, 43),
        MakeTime(2024, 3, 5, 14, 7, 10, 0),  MakeTime(2025, 3, 5, 14, 7, 10, 0),
        MakeTime(2024, 3, 5, 14, 7, 9, 999), MakeTime(65535, 12, 31, 23, 59, 59, 65535)};
    for (const SYSTEMTIME& t : times)
    {
        RecordPtr r(m_format.BuildTextRecord("x", 1, &t, 0, "M"));
        // Both output addresses may be null when the caller needs just the text.
        BufferPtr b(m_format.FormatRecord(r.get(), nullptr, nullptr));
        ASSERT_TRUE(b);
        EXPECT_EQ(TextOf(b.get()),
                  Printf("[%04d-%02d-%02d %02d:%02d:%02d:%03d] x\r\n", t.wYear, t.wMonth, t.wDay,
                         t.wHour, t.wMinute, t.wSecond, t.wMilliseconds));
    }
}

// ---- Callback time string ----

struct TimeStringCase
{
    const char* name;
    SYSTEMTIME time;
    bool precise;
    // Used only when precise is true; Plain passes 12.5 to show that it is left out.
    double value;
    const char* expected; // null: compare with a bounded printf
};

class TimeStringTest : public ::testing::TestWithParam<TimeStringCase>
{
};

TEST_P(TimeStringTest, Formats)
{
    const TimeStringCase& c = GetParam();
    LogRecord r = {};
    r.time = c.time;
    char out[64];
    // Filled with a byte that is neither text nor zero, so whatever FormatTimeString doesn't write
    // shows up when all 64 bytes are compared at the end.
    memset(out, 0xCC, sizeof out);
    CLogFormat::FormatTimeString(r, c.precise, c.value, out);
    char expected[64] = {};
    const SYSTEMTIME& t = c.time;
    if (c.precise)
        snprintf(expected, sizeof expected, "%04d-%02d-%02d %02d:%02d:%02d:%03d(%03.6f)", t.wYear,
                 t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, c.value);
    else
        snprintf(expected, sizeof expected, "%04d-%02d-%02d %02d:%02d:%02d:%03d", t.wYear, t.wMonth,
                 t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    if (c.expected)
    {
        EXPECT_STREQ(out, c.expected);
    }
    // expected starts zeroed and snprintf cuts at 63 characters plus NUL, so this checks the text,
    // the cut and the zeros behind it in one go.
    EXPECT_EQ(0, memcmp(out, expected, sizeof out)); // zero-filled behind the text
}

// WideFieldsCut is too long on purpose: seven fields of five digits and six separators make 41
// characters, and 1.0e21 with six decimals and its brackets adds 31. Of these 72 only 63 fit. Rows
// with a null text rely on the comparison with snprintf alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeStringTest,
    ::testing::Values(TimeStringCase{"Plain", MakeTime(2024, 3, 5, 7, 8, 9, 10), false, 12.5,
                                     "2024-03-05 07:08:09:010"},
                      TimeStringCase{"Precise", MakeTime(2024, 3, 5, 7, 8, 9, 10), true, 12.5,
                                     "2024-03-05 07:08:09:010(12.500000)"},
                      TimeStringCase{"PreciseBelowOne", MakeTime(2024, 3, 5, 7, 8, 9, 10), true,
                                     0.25, "2024-03-05 07:08:09:010(0.250000)"},
                      TimeStringCase{"PreciseNegative", MakeTime(2024, 3, 5, 7, 8, 9, 10), true,
                                     -3.0000005, nullptr},
                      TimeStringCase{"WideFieldsCut",
                                     MakeTime(65535, 65535, 65535, 65535, 65535, 65535, 65535),
                                     true, 1.0e21, nullptr}),
    [](const ::testing::TestParamInfo<TimeStringCase>& info)
    { return std::string(info.param.name); });

// The precise value's own "%03.6f" digits against the C runtime's, on values a
// precise clock gives and on the hard ones: exact ties, tiny, negative, huge.
TEST(PreciseValueText, MatchesPrintf)
{
    // The fixed seed gives the same values in each run, so a failure can be repeated.
    std::mt19937_64 rng(12345);
    // Picked for single traps: a negative zero that keeps its sign, 0.9999995 and 999999.9999995,
    // where rounding may carry into the whole part, the smallest denormal, values on both sides of
    // 2^40, and huge ones that are cut at the end of the buffer. 0.0078125 is 1/128, exactly
    // halfway between two values of six decimals.
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.25,
                                  12.5,
                                  15.25,
                                  0.0078125,
                                  0.0000005,
                                  0.00000025,
                                  0.0000015,
                                  1.0e-300,
                                  4.9e-324,
                                  -4.9e-324,
                                  999999.9999995,
                                  0.9999995,
                                  1099511627775.75,
                                  1099511627776.0,
                                  1.0e21,
                                  -1.0e21,
                                  1.0e300,
                                  -3.0000005};
    for (int i = 0; i < 200000; ++i)
    {
        const unsigned kind = unsigned(rng() % 5);
        double v;
        if (kind == 0) // counter ticks to milliseconds, as the clock computes them
            v = double((long long)(rng() % 100000000000ull)) * 1000.0 / 10000000.0;
        else if (kind == 1) // exact ties at the sixth decimal: odd multiples of 1/128
            v = double((rng() % 1000000000ull) * 2 + 1) / 128.0;
        else if (kind == 2) // any bit pattern
        {
            // Copying the bits reaches NaNs, infinities and denormals that arithmetic on random
            // integers would hardly give.
            unsigned long long bits = rng();
            memcpy(&v, &bits, sizeof v);
        }
        else if (kind == 3)
            v = double(int64_t(rng())) / double(1ull << (rng() % 64));
        else
            v = double(rng() % 2000000) / 2.0e6 - 0.5;
        values.push_back(v);
    }
    values.push_back(std::numeric_limits<double>::infinity());
    values.push_back(-std::numeric_limits<double>::infinity());
    values.push_back(std::numeric_limits<double>::quiet_NaN());
    LogRecord r = {};
    r.time = ExampleTime();
    for (double v : values)
    {
        char out[64];
        CLogFormat::FormatTimeString(r, true, v, out);
        char expected[64] = {};
        snprintf(expected, sizeof expected, "2024-03-05 14:07:09:042(%03.6f)", v);
        // 17 significant digits are enough to tell any double from its neighbours, so the message
        // names the exact value. ASSERT stops at the first mismatch instead of reporting
        // thousands.
        ASSERT_STREQ(out, expected) << "value " << Printf("%.17g", v);
    }
}

// ---- Buffers ----

TEST_F(LogFormatTest, NeededSize8292UsesSharedBuffer)
{
    m_format.Prepare("DEMO", 0, 0, 1024);
    const FormatBuffer* shared = m_format.SharedBuffer();
    ASSERT_TRUE(shared);
    // No columns: needed = text length + 1 + 3.
    RecordPtr r = Text(std::string(8288, 'a').c_str());
    // Needs 8288 + 1 + 3 = 8292 bytes, the largest size that still goes into the shared buffer.
    // The length is 8290, the text plus CR and LF.
    FormatBuffer* b = m_format.FormatRecord(r.get(), nullptr, nullptr);
    ASSERT_EQ(b, shared);
    // One reference is the formatter's own and one the caller's; release gives back the caller's,
    // and the count of 1 marks the buffer as free again.
    EXPECT_EQ(shared->refCount, 2);
    EXPECT_EQ(b->length, 8290);
    EXPECT_EQ(TextOf(b), std::string(8288, 'a') + "\r\n");
    b->release(b);
    EXPECT_EQ(shared->refCount, 1);
}

TEST_F(LogFormatTest, NeededSize8293UsesOneOffBuffer)
{
    m_format.Prepare("DEMO", 0, 0, 1024);
    const FormatBuffer* shared = m_format.SharedBuffer();
    // One character more needs 8293 bytes, just past the shared size.
    RecordPtr r = Text(std::string(8289, 'a').c_str());
    FormatBuffer* b = m_format.FormatRecord(r.get(), nullptr, nullptr);
    ASSERT_TRUE(b);
    EXPECT_NE(b, shared);
    // The formatter keeps no reference to a one-off buffer, so the caller's release is the last
    // one. The shared buffer's count must stay at 1 throughout.
    EXPECT_EQ(b->refCount, 1);
    EXPECT_EQ(b->release, &ReleaseFormatBuffer);
    EXPECT_EQ(TextOf(b), std::string(8289, 'a') + "\r\n");
    EXPECT_EQ(0, memcmp(b->text + b->length, "\0\0\0\0\0", 5)); // NUL, rest of area, spare
    EXPECT_EQ(shared->refCount, 1);
    b->release(b);
    EXPECT_EQ(shared->refCount, 1);
}

TEST_F(LogFormatTest, SharedBufferReadsZeroBehindEachText)
{
    // A long text followed by a short one: the shared area must look as if it
    // had been zeroed before the short one was written.
    m_format.Prepare("DEMO", 0xF, 0, 1024);
    const FormatBuffer* shared = m_format.SharedBuffer();
    // The order matters: 10 after 8000 and 0 after 5000 leave many old characters behind the new
    // end, unless they are cleared.
    const std::vector<size_t> lengths = {8000, 10, 5000, 0, 8100};
    for (size_t len : lengths)
    {
        RecordPtr r = Text(std::string(len, 'q').c_str());
        BufferPtr b(m_format.FormatRecord(r.get(), nullptr, nullptr));
        // Holds only if the round before gave its buffer back, which b does when it goes out of
        // scope.
        ASSERT_EQ(b.get(), shared);
        const size_t used = size_t(b->length);
        // Starts at the closing NUL and runs through the spare bytes behind the text area.
        for (size_t i = used; i < kSharedTextArea + kFormatSpare; ++i)
        {
            ASSERT_EQ(b->text[i], 0) << "byte " << i << " after a text of " << used;
        }
    }
}

TEST_F(LogFormatTest, HeldSharedBufferIsNotOverwritten)
{
    RecordPtr first = Text("first");
    RecordPtr second = Text("second");
    // a stays alive to the end of the test, so the shared buffer is taken when the second record
    // comes, and that one must get a buffer of its own.
    BufferPtr a(m_format.FormatRecord(first.get(), nullptr, nullptr));
    const std::string before = TextOf(a.get());
    BufferPtr b(m_format.FormatRecord(second.get(), nullptr, nullptr));
    ASSERT_TRUE(b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(TextOf(a.get()), before);
    EXPECT_NE(TextOf(b.get()).find("second"), std::string::npos);
}

TEST_F(LogFormatTest, WithoutSharedBufferEveryRecordGetsItsOwn)
{
    CLogFormat fresh; // never prepared: no shared buffer
    EXPECT_EQ(fresh.SharedBuffer(), nullptr);
    // Building a record works without Prepare too. No option bits are set yet, so the line has no
    // columns.
    RecordPtr r(fresh.BuildTextRecord("abc", 1, &m_time, 0, nullptr));
    BufferPtr b(fresh.FormatRecord(r.get(), nullptr, nullptr));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->refCount, 1);
    EXPECT_EQ(TextOf(b.get()), "abc\r\n");
}

TEST_F(LogFormatTest, SharedBufferOutlivesFormatterWhileHeld)
{
    auto* format = new CLogFormat;
    format->Prepare("DEMO", 0, 0, 1024);
    RecordPtr r(format->BuildTextRecord("kept", 1, &m_time, 0, nullptr));
    FormatBuffer* b = format->FormatRecord(r.get(), nullptr, nullptr);
    ASSERT_EQ(b, format->SharedBuffer());
    // Destroying the formatter drops its own reference, so the count goes from 2 to 1 and the text
    // stays readable. The release at the end is the last one and frees the buffer.
    delete format;
    EXPECT_EQ(b->refCount, 1);
    EXPECT_EQ(TextOf(b), "kept\r\n");
    b->release(b);
}

TEST(FormatBuffer, ReleaseIgnoresNull)
{
    ReleaseFormatBuffer(nullptr);
}

// ---- Bad input and sizes that cannot be rendered ----

TEST_F(LogFormatTest, NullOrUnknownRecordGivesNull)
{
    // Set to something other than null, because on failure the message address must be cleared and
    // the precise value zeroed, not left as they were.
    const char* message = "untouched";
    double precise = 5.0;
    EXPECT_EQ(m_format.FormatRecord(nullptr, &precise, &message), nullptr);
    EXPECT_EQ(message, nullptr);
    EXPECT_EQ(precise, 0.0);
    RecordPtr r = Text("x");
    // Neither kRecordText nor kRecordData.
    r->kind = 2;
    EXPECT_EQ(m_format.FormatRecord(r.get(), nullptr, nullptr), nullptr);
}

TEST_F(LogFormatTest, ImpossibleSizesGiveNullWithoutTouchingThePayload)
{
    // Headers that claim more payload than any block could render; the
    // formatter must refuse before it reads a byte behind the header.
    LogRecord r = {};
    // The record is a local variable with nothing behind it, so reading any payload would leave
    // the object. Header size and magic are filled in as usual, which leaves the length as the
    // reason to refuse.
    r.headerSize = kLogRecordHeaderSize;
    r.magic = kLogRecordMagic;
    r.time = m_time;
    r.kind = kRecordText;
    r.payloadLength = 0x7FFFFFF8u;
    EXPECT_EQ(m_format.FormatRecord(&r, nullptr, nullptr), nullptr);
    r.kind = kRecordData;
    r.total = -1;
    r.payloadLength = 0xFFFFFFF0u;
    // Must come before the second call: with SetUp's limit of 1024 a dump is cut short, and a huge
    // length could then be rendered. 0 takes that limit away.
    m_format.Prepare("DEMO", 0xF, 0, 0); // never cut: 2^28 lines
    EXPECT_EQ(m_format.FormatRecord(&r, nullptr, nullptr), nullptr);
}

struct CanRenderCase
{
    const char* name;
    // 0 and negative values both mean that a dump is never cut.
    int32_t lineLimit;
    uint32_t kind;
    uint32_t payloadLength;
    bool expected;
};

class CanRenderTest : public ::testing::TestWithParam<CanRenderCase>
{
};

TEST_P(CanRenderTest, Decides)
{
    const CanRenderCase& c = GetParam();
    CLogFormat format;
    format.Prepare("DEMO", 0xF, 1, c.lineLimit);
    EXPECT_EQ(format.CanRender(c.kind, c.payloadLength), c.expected);
}

// A text is copied in full, so its length plus columns and line end must stay below 2 GiB: 256
// bytes of room are enough, 64 are not. A dump that is cut has a bounded size whatever its
// payload. Uncut, it grows to several characters per byte: 2 GiB leaves about 5.4 for each of
// 400,000,000 bytes, which is enough, but about 4.3 for each of 500,000,000, which is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, CanRenderTest,
    ::testing::Values(CanRenderCase{"SmallText", 1024, kRecordText, 100, true},
                      CanRenderCase{"Text1GiB", 1024, kRecordText, 0x40000000u, true},
                      CanRenderCase{"TextJustBelow2GiB", 1024, kRecordText, 0x7FFFFF00u, true},
                      CanRenderCase{"TextNear2GiB", 1024, kRecordText, 0x7FFFFFC0u, false},
                      CanRenderCase{"TextMax", 1024, kRecordText, 0xFFFFFFFFu, false},
                      CanRenderCase{"HugeDumpCut", 1024, kRecordData, 0xFFFFFFFFu, true},
                      CanRenderCase{"HugeDumpNeverCut", 0, kRecordData, 0xFFFFFFFFu, false},
                      CanRenderCase{"HugeDumpNegativeLimit", -1, kRecordData, 0xFFFFFFFFu, false},
                      CanRenderCase{"DumpNeverCut500MB", 0, kRecordData, 500000000u, false},
                      CanRenderCase{"DumpNeverCut400MB", 0, kRecordData, 400000000u, true},
                      CanRenderCase{"UnknownKind", 1024, 2, 10, false}),
    [](const ::testing::TestParamInfo<CanRenderCase>& info)
    { return std::string(info.param.name); });

// ---- Prepare ----

TEST(LogFormatPrepare, Defaults)
{
    CLogFormat format;
    EXPECT_STREQ(format.DefaultModule(), "UNKNOWN");
    // 0 stands for not opened yet; Prepare fills in the calling thread's id.
    EXPECT_EQ(format.OpeningThreadId(), 0u);
    EXPECT_EQ(format.OptionBits(), 0u);
    EXPECT_FALSE(format.PreciseTime());
    EXPECT_EQ(format.LineLimit(), 1024);
    EXPECT_EQ(format.SharedBuffer(), nullptr);
    // Already set by the constructor, so records can be built before any Prepare.
    const int32_t* m = format.MarkerLengths();
    EXPECT_EQ(m[0], 2);
    EXPECT_EQ(m[1], 4);
    EXPECT_EQ(m[2], 4);
    EXPECT_EQ(m[3], 4);
}

TEST(LogFormatPrepare, LoadsSettingsAndKeepsSharedBuffer)
{
    CLogFormat format;
    // The 20 letters are cut to 11, but the option bits are kept whole, including the upper ones
    // that select no column.
    format.Prepare("ABCDEFGHIJKLMNOPQRST", 0xABCDEF0F, 1, 7);
    EXPECT_STREQ(format.DefaultModule(), "ABCDEFGHIJK");
    EXPECT_EQ(format.OpeningThreadId(), GetCurrentThreadId());
    EXPECT_EQ(format.OptionBits(), 0xABCDEF0Fu);
    EXPECT_TRUE(format.PreciseTime());
    EXPECT_EQ(format.LineLimit(), 7);
    const FormatBuffer* shared = format.SharedBuffer();
    ASSERT_TRUE(shared);
    // The one reference is the formatter's own. Nothing has been formatted yet, so the whole area,
    // spare bytes included, must be zero.
    EXPECT_EQ(shared->refCount, 1);
    EXPECT_EQ(shared->length, int32_t(kSharedTextArea));
    for (uint32_t i = 0; i < kSharedTextArea + kFormatSpare; ++i)
    {
        ASSERT_EQ(shared->text[i], 0);
    }

    // A second Prepare replaces the settings, and a null name brings back UNKNOWN instead of
    // keeping the old one. The shared buffer must be the same block, so that one still held by a
    // caller stays valid. -5 is stored as given and not turned into 0.
    format.Prepare(nullptr, 0, 0, -5);
    EXPECT_STREQ(format.DefaultModule(), "UNKNOWN");
    EXPECT_EQ(format.SharedBuffer(), shared);
    EXPECT_EQ(format.LineLimit(), -5);
    EXPECT_FALSE(format.PreciseTime());
    const int32_t* m = format.MarkerLengths();
    EXPECT_EQ(m[1] + m[2] + m[3], 12);
}

TEST(LogFormatPrepare, ThreadColumnShowsTheOpeningThread)
{
    CLogFormat format;
    DWORD opener = 0;
    std::thread t(
        [&]
        {
            format.Prepare("DEMO", 0x2, 0, 1024);
            // Written in the other thread and read here only after join, so no lock is needed.
            opener = GetCurrentThreadId();
        });
    t.join();
    ASSERT_NE(opener, GetCurrentThreadId());
    EXPECT_EQ(format.OpeningThreadId(), opener);
    SYSTEMTIME time = ExampleTime();
    RecordPtr r(format.BuildTextRecord("x", 1, &time, 0, nullptr));
    // The record is built in this thread but carries the id of the thread that called Prepare.
    EXPECT_EQ(r->threadId, opener);
    BufferPtr b(format.FormatRecord(r.get(), nullptr, nullptr));
    EXPECT_EQ(TextOf(b.get()), ThreadColumn(opener) + " x\r\n");
}

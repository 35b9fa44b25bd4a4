/*
 * Checks the byte layout of the log records that CLogFormat builds, for text and for binary data.
 * Most tests go through one fixture, which prepares a formatter with the module DEMO and a fixed
 * time, builds a record and holds it in a RecordPtr. A shared helper then checks the header fields
 * common to both kinds, and the tests add what differs: level, direction, total, module and
 * payload. Table-driven cases cover the edges, while single tests cover an unprepared formatter,
 * missing input and records built on another thread than the one that called Prepare.
 */
#include "CLogFormat.h"
#include "LogRecord.h"
#include "RecordPtr.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <thread>

namespace
{
// A constant time lets the record's time bytes be compared exactly. The weekday agrees with the
// date: 5 March 2024 is a Tuesday, which SYSTEMTIME counts as 2 with Sunday as 0.
SYSTEMTIME FixedTime()
{
    SYSTEMTIME t = {};
    t.wYear = 2024;
    t.wMonth = 3;
    t.wDayOfWeek = 2;
    t.wDay = 5;
    t.wHour = 14;
    t.wMinute = 7;
    t.wSecond = 9;
    t.wMilliseconds = 42;
    return t;
}

// Raw byte access pins fields to fixed offsets, so a moved or resized field fails even when
// reading it by name still works.
const unsigned char* Bytes(const LogRecord* r)
{
    return reinterpret_cast<const unsigned char*>(r);
}

// The fixed header of every record, whatever its kind.
void ExpectCommonHeader(const LogRecord* r, const CLogFormat& format, const SYSTEMTIME& t)
{
    const unsigned char* b = Bytes(r);
    EXPECT_EQ(r->headerSize, 64u);
    EXPECT_EQ(0, memcmp(b + 4, "\x34\x31\x56\x54", 4)); // "TV14" as a big-endian number
    EXPECT_EQ(0, memcmp(b + 20, &t, 16));
    EXPECT_EQ(r->threadId, format.OpeningThreadId());
    EXPECT_EQ(r->reserved, 0);
    EXPECT_EQ(r->refCount, 1);
    EXPECT_EQ(r->release, &ReleaseRecord);
    // The payload starts at offset 60, although headerSize says 64. The wire unit is therefore the
    // block without its four closing zero bytes: "abc" with its NUL gives 64 on the wire and a
    // block of 68.
    EXPECT_EQ(r->WireLength(), 60 + r->payloadLength);
    // The block is 64 + payload length bytes; its last four are zero.
    EXPECT_EQ(0, memcmp(r->payload + r->payloadLength, "\0\0\0\0", 4));
    // The module field: at most 11 characters, the rest zero.
    const size_t n = strnlen(r->module, 12);
    // strnlen stops at 12, so a module without a terminator yields 12 and fails here instead of
    // being read past the field.
    ASSERT_LE(n, 11u);
    for (size_t i = n; i < 12; ++i)
    {
        EXPECT_EQ(r->module[i], 0);
    }
}

class LogRecordTest : public ::testing::Test
{
protected:
    void SetUp() override { m_format.Prepare("DEMO", 0xF, 0, 1024); }
    CLogFormat m_format;
    SYSTEMTIME m_time = FixedTime();
};
} // namespace

struct TextLayoutCase
{
    const char* name;
    const char* text;
    // For text, values 1 to 3 become a marker in front of the payload; the record's own direction
    // field stays 0.
    unsigned direction;
    unsigned level;
    const char* module;  // null: the formatter's default
    std::string payload; // expected payload bytes, NUL included
    // Only the low byte of the level is kept: 260 is 0x104, so 4 is stored.
    uint8_t storedLevel;
    const char* storedModule;
};

class TextRecordLayout : public LogRecordTest, public ::testing::WithParamInterface<TextLayoutCase>
{
};

TEST_P(TextRecordLayout, Builds)
{
    const TextLayoutCase& c = GetParam();
    RecordPtr r(m_format.BuildTextRecord(c.text, c.level, &m_time, c.direction, c.module));
    ASSERT_TRUE(r);
    ExpectCommonHeader(r.get(), m_format, m_time);
    EXPECT_EQ(r->kind, kRecordText);
    EXPECT_EQ(r->direction, 0);
    EXPECT_EQ(r->total, 0);
    EXPECT_EQ(r->level, c.storedLevel);
    EXPECT_STREQ(r->module, c.storedModule);
    // This must stop the test on a mismatch, because the next check reads payloadLength bytes from
    // the record.
    ASSERT_EQ(r->payloadLength, c.payload.size());
    EXPECT_EQ(std::string(r->payload, r->payloadLength), c.payload);
    EXPECT_EQ(r->WireLength(), 60 + c.payload.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextRecordLayout,
    ::testing::Values(
        TextLayoutCase{"Empty", "", 0, 1, "M", std::string(1, '\0'), 1, "M"},
        TextLayoutCase{"Abc", "abc", 0, 1, "M", std::string("abc\0", 4), 1, "M"},
        TextLayoutCase{"Direction1", "abc", 1, 1, "M", std::string("<-- abc\0", 8), 1, "M"},
        TextLayoutCase{"Direction2", "abc", 2, 1, "M", std::string("--> abc\0", 8), 1, "M"},
        TextLayoutCase{"Direction3", "abc", 3, 1, "M", std::string("<<- abc\0", 8), 1, "M"},
        TextLayoutCase{"Direction4NoMarker", "abc", 4, 1, "M", std::string("abc\0", 4), 1, "M"},
        TextLayoutCase{"Direction300NoMarker", "abc", 300, 1, "M", std::string("abc\0", 4), 1, "M"},
        TextLayoutCase{"Module20Cut", "x", 0, 1, "ABCDEFGHIJKLMNOPQRST", std::string("x\0", 2), 1,
                       "ABCDEFGHIJK"},
        TextLayoutCase{"Module11", "x", 0, 1, "ABCDEFGHIJK", std::string("x\0", 2), 1,
                       "ABCDEFGHIJK"},
        TextLayoutCase{"NullModuleGivesDefault", "x", 0, 1, nullptr, std::string("x\0", 2), 1,
                       "DEMO"},
        TextLayoutCase{"Level260", "x", 0, 260, "M", std::string("x\0", 2), 4, "M"}),
    [](const ::testing::TestParamInfo<TextLayoutCase>& info)
    { return std::string(info.param.name); });

TEST_F(LogRecordTest, AbcPayloadBytesAndWireUnit)
{
    RecordPtr r(m_format.BuildTextRecord("abc", 1, &m_time, 0, "M"));
    const unsigned char* b = Bytes(r.get());
    // The payload length sits at offset 56, low byte first, directly before the text.
    EXPECT_EQ(0, memcmp(b + 56, "\x04\0\0\0", 4));
    EXPECT_EQ(0, memcmp(b + 60, "abc\0", 4));
    EXPECT_EQ(r->WireLength(), 64u);
    EXPECT_EQ(b[40], 1); // level
    EXPECT_EQ(b[41], 0); // kind
}

// Without Prepare there is neither a default module nor an opening thread, so a null module falls
// back to the built-in name.
TEST(LogRecordDefaults, UnpreparedFormatterGivesUnknownAndThreadZero)
{
    CLogFormat format;
    SYSTEMTIME t = FixedTime();
    RecordPtr r(format.BuildTextRecord("x", 1, &t, 0, nullptr));
    ASSERT_TRUE(r);
    EXPECT_STREQ(r->module, "UNKNOWN");
    EXPECT_EQ(r->threadId, 0u);
    EXPECT_STREQ(format.Origin().defaultModule, "UNKNOWN");
}

struct DataLayoutCase
{
    const char* name;
    uint32_t length;
    unsigned direction;
    bool hasTotal;
    int32_t total;
    // The low byte of direction: 300 is 0x12C, so 0x2C, or 44, is stored.
    uint8_t storedDirection;
    // Holds -1 when no total is given, which keeps that case apart from a real total of 0.
    int32_t storedTotal;
};

class DataRecordLayout : public LogRecordTest, public ::testing::WithParamInterface<DataLayoutCase>
{
};

TEST_P(DataRecordLayout, Builds)
{
    const DataLayoutCase& c = GetParam();
    std::string data;
    for (uint32_t i = 0; i < c.length; ++i)
        data += char(0xFF - i);
    const int32_t total = c.total;
    // An empty case passes a null pointer with length 0, which must still build a record.
    RecordPtr r(m_format.BuildDataRecord(260, c.length ? data.data() : nullptr, c.length,
                                         c.direction, c.hasTotal ? &total : nullptr, &m_time,
                                         "NET"));
    ASSERT_TRUE(r);
    ExpectCommonHeader(r.get(), m_format, m_time);
    EXPECT_EQ(r->kind, kRecordData);
    EXPECT_EQ(r->level, 4);
    EXPECT_EQ(r->direction, c.storedDirection);
    EXPECT_EQ(r->total, c.storedTotal);
    EXPECT_STREQ(r->module, "NET");
    ASSERT_EQ(r->payloadLength, c.length);
    EXPECT_EQ(std::string(r->payload, r->payloadLength), data);
    EXPECT_EQ(r->WireLength(), 60 + c.length);

    // The back-trace flush hands the total over by value.
    RecordPtr v(m_format.BuildDataRecordWithTotal(260, c.length ? data.data() : nullptr, c.length,
                                                  c.direction, c.storedTotal, &m_time, "NET"));
    ASSERT_TRUE(v);
    EXPECT_EQ(0, memcmp(r.get(), v.get(), 44)); // the header up to the reference count
    // Resumes at 48, past the four bytes of the reference count, and runs to 64 + length, so the
    // closing zeros are compared too.
    EXPECT_EQ(0, memcmp(reinterpret_cast<const char*>(r.get()) + 48,
                        reinterpret_cast<const char*>(v.get()) + 48, 16 + c.length));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataRecordLayout,
    ::testing::Values(DataLayoutCase{"NoTotal", 10, 1, false, 0, 1, -1},
                      DataLayoutCase{"Total4096", 10, 2, true, 4096, 2, 4096},
                      DataLayoutCase{"Empty", 0, 0, false, 0, 0, -1},
                      DataLayoutCase{"Direction300KeepsLowByte", 3, 300, true, -7, 44, -7},
                      DataLayoutCase{"Direction4Stored", 16, 4, true, 0, 4, 0}),
    [](const ::testing::TestParamInfo<DataLayoutCase>& info)
    { return std::string(info.param.name); });

TEST_F(LogRecordTest, EmptyDataRecordWireUnitIsTheHeader)
{
    RecordPtr r(m_format.BuildDataRecord(1, nullptr, 0, 0, nullptr, &m_time, nullptr));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->WireLength(), 60u);
    EXPECT_EQ(0, memcmp(r->payload, "\0\0\0\0", 4));
}

// A null data pointer is refused only because the length is 5; with length 0 it is accepted.
TEST_F(LogRecordTest, MissingTextOrDataGivesNull)
{
    EXPECT_EQ(m_format.BuildTextRecord(nullptr, 1, &m_time, 0, nullptr), nullptr);
    EXPECT_EQ(m_format.BuildDataRecord(1, nullptr, 5, 0, nullptr, &m_time, nullptr), nullptr);
}

TEST(LogRecordThread, EveryRecordCarriesTheOpeningThread)
{
    CLogFormat format;
    DWORD opener = 0;
    std::thread open(
        [&]
        {
            format.Prepare("DEMO", 0, 0, 1024);
            opener = GetCurrentThreadId();
        });
    // Joining first ensures that Prepare has finished and opener is set before either is used
    // here.
    open.join();
    SYSTEMTIME t = FixedTime();
    RecordPtr here(format.BuildTextRecord("main", 1, &t, 0, nullptr));
    RecordPtr there;
    std::thread logger(
        [&] { there.reset(format.BuildDataRecord(1, "ab", 2, 0, nullptr, &t, nullptr)); });
    logger.join();
    ASSERT_TRUE(here && there);
    // If both ids were equal, the checks below could not tell the opening thread from the building
    // one.
    ASSERT_NE(opener, GetCurrentThreadId());
    EXPECT_EQ(here->threadId, opener);
    EXPECT_EQ(there->threadId, opener);
}

// Passes if the call simply returns.
TEST_F(LogRecordTest, ReleaseIgnoresNull)
{
    ReleaseRecord(nullptr);
}

// The JSON line form: the fields of each record kind, the escapes, the cut
// of a long dump, the offset of the time, and the message address.
#include "CJsonLine.h"
#include "CLocalClock.h"
#include "FormatTestSupport.h"
#include <gtest/gtest.h>

namespace
{
// "+hh:mm" of the clock's offset now, as the renderer writes it.
std::string OffsetNow()
{
    SYSTEMTIME now;
    CLocalClock::Now(&now);
    // Starts at 0 so that the text below never reads an unset value, since a failed EXPECT_TRUE
    // only records the failure and goes on.
    int32_t m = 0;
    EXPECT_TRUE(CLocalClock::OffsetMinutes(&m));
    char text[16];
    // The sign is written apart from the digits, because dividing a negative value would put a
    // minus on both parts: -210 gives "-03:30".
    snprintf(text, sizeof text, "%c%02d:%02d", m < 0 ? '-' : '+', abs(m) / 60, abs(m) % 60);
    return text;
}

// The tests share a formatter in the JSON form and a fixed record time. The zone is the offset in
// force now, not the one of the example's date, so it must not change between SetUp and the
// rendering.
class JsonLine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The third argument, 0, leaves the precise value out of the line, and the 2 limits a dump
        // to two lines of 16 bytes.
        format.Prepare("NET", 0xF, 0, 2);
        // Without this call RenderRecord gives the text form and text records carry no UTF-8 mark,
        // as the last test shows.
        format.SetLineForm(true, true);
        time = ExampleTime();
        zone = OffsetNow();
    }
    // Takes ownership of r. The message, if asked for, is copied from its address to the end of
    // the line while the buffer still lives, so it also holds the closing quote and what follows.
    std::string Render(LogRecord* r, std::string* message = nullptr)
    {
        RecordPtr record(r);
        const char* at = nullptr;
        BufferPtr b(format.RenderRecord(record.get(), 0.0, &at));
        EXPECT_NE(nullptr, b);
        // A failed EXPECT does not leave the function, and ASSERT cannot be used in one that
        // returns a value, so a null buffer is turned away here.
        if (!b)
            return "";
        if (message)
            *message = at;
        return TextOf(b.get());
    }
    // Ends behind the thread number without a comma, which each test adds with its own fields. The
    // module is put in as it stands, so a caller passes it already escaped.
    std::string Head(unsigned level, const char* name, const char* module = "NET")
    {
        return "{\"time\":\"2024-03-05T14:07:09.042" + zone +
               "\",\"level\":" + std::to_string(level) + ",\"level_name\":\"" + name +
               "\",\"module\":\"" + module +
               "\",\"thread\":" + std::to_string(GetCurrentThreadId());
    }
    CLogFormat format;
    SYSTEMTIME time;
    std::string zone;
};
} // namespace

TEST_F(JsonLine, ATextRecordIsOneObjectWithTheDocumentedFields)
{
    std::string message;
    const std::string line = Render(
        format.BuildTextRecord("disk \"C:\\\" is\r\nfull\t!", 2, &time, 0, nullptr), &message);
    // Kept without the leading comma so that substr(8), which drops the eight characters of
    // "text":" before the value, gives the expected message.
    const std::string text = "\"text\":\"disk \\\"C:\\\\\\\" is\\r\\nfull\\t!\"}\r\n";
    EXPECT_EQ(Head(2, "Warning") + "," + text, line);
    // The message address: where the text's value starts.
    EXPECT_EQ(text.substr(8), message);
}

TEST_F(JsonLine, LevelNamesModulesAndTheDirectionMarker)
{
    // A module given with the record replaces the one from Prepare, and its quote is escaped too.
    // With nullptr, as below, "NET" is used.
    EXPECT_EQ(Head(0, "None", "A\\\"B") + ",\"text\":\"x\"}\r\n",
              Render(format.BuildTextRecord("x", 0, &time, 0, "A\"B")));
    EXPECT_EQ(Head(5, "Verbose") + ",\"text\":\"x\"}\r\n",
              Render(format.BuildTextRecord("x", 5, &time, 0, nullptr)));
    // A level without a name keeps its number, and an empty text still gets its field.
    EXPECT_EQ(Head(9, "Unknown") + ",\"text\":\"\"}\r\n",
              Render(format.BuildTextRecord("", 9, &time, 0, nullptr)));
    // In a text record the direction is no field of its own: its marker and a space go in front of
    // the text.
    const std::string marked = Render(format.BuildTextRecord("x", 3, &time, 1, nullptr));
    EXPECT_EQ(Head(3, "Information") + ",\"text\":\"" + kDirectionMarkers[1] + " x\"}\r\n", marked);
}

TEST_F(JsonLine, ADumpIsHexWithItsLengthTotalAndDirection)
{
    // The zero byte must not end the dump, and bytes from 0x80 up must still give two digits each.
    const unsigned char bytes[5] = {0x00, 0x7F, 0x80, 0xAB, 0xFF};
    const int32_t total = 4096;
    std::string message;
    EXPECT_EQ(Head(4, "Data") + ",\"data\":\"007f80abff\",\"length\":5,\"total\":4096,"
                                "\"direction\":2}\r\n",
              Render(format.BuildDataRecord(4, bytes, 5, 2, &total, &time, nullptr), &message));
    EXPECT_EQ(0u, message.find("007f80abff\""));
    // A null total leaves that field out, while length and direction are written even when they
    // are 0.
    EXPECT_EQ(Head(4, "Data") + ",\"data\":\"\",\"length\":0,\"direction\":0}\r\n",
              Render(format.BuildDataRecord(4, bytes, 0, 0, nullptr, &time, nullptr)));
}

TEST_F(JsonLine, ADumpLongerThanTheLineLimitShowsThatManyLines)
{
    // Prepare set a limit of 2 lines: 32 of 40 bytes are shown.
    std::vector<unsigned char> bytes(40, 0x11);
    // 40 bytes need three lines, so two are shown: 32 bytes or 64 digits. "length" stays 40, and
    // "shown" appears because the dump was cut.
    const std::string line =
        Render(format.BuildDataRecord(4, bytes.data(), 40, 0, nullptr, &time, nullptr));
    EXPECT_EQ(Head(4, "Data") + ",\"data\":\"" + std::string(64, '1') +
                  "\",\"length\":40,\"shown\":32,\"direction\":0}\r\n",
              line);
}

TEST_F(JsonLine, ThePreciseValueIsANumberBehindTheThread)
{
    // Preparing again with 1 turns the precise value on and keeps the line form chosen in SetUp.
    // Render passes 0.0, so this test calls RenderRecord itself.
    format.Prepare("NET", 0xF, 1, 2);
    RecordPtr r(format.BuildTextRecord("p", 3, &time, 0, nullptr));
    BufferPtr b(format.RenderRecord(r.get(), 12.5, nullptr));
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(Head(3, "Information") + ",\"precise\":12.500000,\"text\":\"p\"}\r\n",
              TextOf(b.get()));
}

// The literal is split behind \xFC because a hex escape would take the "e" as another digit.
TEST_F(JsonLine, IllFormedTextAndModulesStillGiveUtf8)
{
    // A record from elsewhere (ANSI bytes): every string stays valid UTF-8.
    EXPECT_EQ(Head(3, "Information", "M\xEF\xBF\xBD") + ",\"text\":\"Gr\xEF\xBF\xBD"
                                                        "e\"}\r\n",
              Render(format.BuildTextRecord("Gr\xFC"
                                            "e",
                                            3, &time, 0, "M\xE9")));
}

TEST_F(JsonLine, TheTextFormStaysTheDefaultAndMarksNothing)
{
    CLogFormat plain;
    plain.Prepare("NET", 0xF, 0, 2);
    RecordPtr r(plain.BuildTextRecord("x", 3, &time, 0, nullptr));
    EXPECT_EQ(0, r->reserved);
    BufferPtr b(plain.RenderRecord(r.get(), 0.0, nullptr));
    EXPECT_EQ('[', b->text[0]);
    RecordPtr marked(format.BuildTextRecord("x", 3, &time, 0, nullptr));
    EXPECT_EQ(kTextIsUtf8, marked->reserved);
    const char one = 1;
    // A data record stays unmarked even under the JSON form, unlike the text record above.
    RecordPtr data(format.BuildDataRecord(4, &one, 1, 0, nullptr, &time, nullptr));
    EXPECT_EQ(0, data->reserved);
}

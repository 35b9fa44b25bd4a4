// The relay's messages and settings without a network: records made into RFC
// 5424 messages that a strict reading of the grammar accepts, whatever the
// names and texts hold; the [Relay] keys with bad values; RELP frames cut
// from bytes however they arrive.
#include "CRelayConfig.h"
#include "CRelpFraming.h"
#include "CSyslogBuilder.h"
#include "TavroTestSupport.h"
#include "WireBytes.h"
#include <gtest/gtest.h>
#include <regex>

using namespace net_test;

namespace
{
// A record block as a builder makes it: aligned, four spare bytes behind.
class Record
{
public:
    // Copies the bytes of w into 32-bit words so that the cast to LogRecord in Get is aligned.
    // Size / 4 + 2 words leave five to eight zero bytes behind the record: 21 bytes get 7 words,
    // or 28 bytes, 7 of them spare. A null time keeps the time that w.Bytes() wrote.
    explicit Record(const WireRecord& w, const SYSTEMTIME* time = nullptr)
    {
        const std::string bytes = w.Bytes();
        m_words.assign(bytes.size() / 4 + 2, 0);
        memcpy(m_words.data(), bytes.data(), bytes.size());
        if (time)
            reinterpret_cast<LogRecord*>(m_words.data())->time = *time;
    }
    // The reference points into m_words, so it is good only while this Record lives. A Record made
    // as an argument of Build lasts until that call has returned, which is long enough.
    const LogRecord& Get() const { return *reinterpret_cast<const LogRecord*>(m_words.data()); }

private:
    std::vector<uint32_t> m_words;
};

// A data record around raw bytes. With direction 2 and total -1 the dump test below expects the
// heading "-->" and the payload's own length.
WireRecord Dump(const std::string& bytes, uint8_t direction = 2)
{
    WireRecord r;
    r.kind = kRecordData;
    r.direction = direction;
    r.total = -1;
    r.payload = bytes;
    return r;
}

struct Parsed
{
    unsigned pri = 0;
    std::string timestamp, hostname, appName, procId, msgId, sd, msg;
};

// Reads message by the RFC 5424 grammar, strictly; false with the reason.
bool Parse5424(const std::string& m, Parsed* p, std::string* why)
{
    // PRI may have no leading zero, so "<0>" passes and "<014>" fails. The last blank belongs to
    // the match, so what follows it starts at the structured data.
    static const std::regex header(
        "^<(0|[1-9][0-9]{0,2})>1 ([^ ]+) ([!-~]{1,255}) ([!-~]{1,48}) ([!-~]{1,128}) "
        "([!-~]{1,32}) ");
    // Checks the shape alone: month 13 would pass here, which is why the timestamp test compares
    // impossible times with "-" itself.
    static const std::regex timestamp("^(-|[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                                      "(\\.[0-9]{1,6})?(Z|[+-][0-9]{2}:[0-9]{2}))$");
    // Matches one element at the start of the text. Names exclude blank, quote, equals sign and
    // closing bracket; inside a value a quote, backslash or closing bracket counts only behind a
    // backslash, so a missing escape ends the match.
    static const std::regex element(
        "^\\[[!#-<>-\\\\^-~]{1,32}( [!#-<>-\\\\^-~]{1,32}=\"([^\"\\\\\\]]|"
        "\\\\[\"\\\\\\]])*\")*\\]");
    std::smatch h;
    // The comma operator stores the reason first and then returns false; the other failures below
    // do the same.
    if (!std::regex_search(m, h, header))
        return *why = "header", false;
    p->pri = unsigned(std::stoul(h[1]));
    p->timestamp = h[2];
    p->hostname = h[3];
    p->appName = h[4];
    p->procId = h[5];
    p->msgId = h[6];
    // Three digits allow up to 999, but the highest facility and severity give 23 * 8 + 7 = 191.
    if (p->pri > 191)
        return *why = "PRI", false;
    if (!std::regex_match(p->timestamp, timestamp))
        return *why = "TIMESTAMP " + p->timestamp, false;
    std::string rest = m.substr(size_t(h.length(0)));
    // A single "-" stands for no structured data; otherwise at least one bracketed element is
    // required.
    if (rest.compare(0, 1, "-") == 0)
    {
        p->sd = "-";
        rest = rest.substr(1);
    }
    else
    {
        std::smatch e;
        // Takes elements off the front one by one, since several may follow each other without a
        // blank. It ends at the first text that isn't an element, which the check for the blank
        // before MSG then judges.
        while (std::regex_search(rest, e, element))
        {
            // Must come before rest changes: e holds iterators into rest, and they are invalid
            // after the assignment.
            p->sd += e.str(0);
            rest = e.suffix();
        }
        if (p->sd.empty())
            return *why = "STRUCTURED-DATA", false;
    }
    // The message may end right after the structured data; if anything follows, a blank must come
    // first.
    if (!rest.empty() && rest[0] != ' ')
        return *why = "no space before MSG", false;
    // Drops just the separating blank, so a text's own leading blank and a byte order mark stay in
    // msg.
    p->msg = rest.empty() ? "" : rest.substr(1);
    return true;
}

// Hands over the process name with its closing NUL counted in the size. A failed Build is reported
// here but doesn't end the test; the caller then goes on with whatever is in out.
std::string Build(CSyslogBuilder& b, const Record& r, const std::string& process = "app")
{
    std::string out;
    EXPECT_TRUE(b.Build(r.Get(), process.c_str(), process.size() + 1, &out));
    return out;
}
} // namespace

// Compares the whole message literally, then has the parser confirm it. PRI 14 is facility 1 * 8 +
// severity 6. PROCID is "-", and the thread number goes into the structured data instead.
TEST(SyslogBuilder, TextRecordBecomesOneMessageWithEveryField)
{
    CSyslogBuilder b(1, "build-7.example.org", 8192, 1024);
    WireRecord w = Text("hello relay", 4321);
    w.module = "NETIO";
    const SYSTEMTIME t = tavro_test::CalendarTime(2024, 3, 5, 7, 8, 9, 10);
    const std::string m = Build(b, Record(w, &t), "Server");
    // The offset comes from the builder itself, so the expected text holds in whatever time zone
    // the test runs.
    const std::string stamp = CSyslogBuilder::Timestamp(t, b.UtcOffset(t));
    EXPECT_EQ("<14>1 " + stamp +
                  " build-7.example.org Server - NETIO [tavro@32473 thread=\"4321\" "
                  "kind=\"text\"] hello relay",
              m);
    Parsed p;
    std::string why;
    ASSERT_TRUE(Parse5424(m, &p, &why)) << why << ": " << m;
}

TEST(SyslogBuilder, LevelsMapToSeveritiesUnderTheFacility)
{
    // Paired by index with levels below: level 0 gives severity 5, level 1 gives 3, and from level
    // 4 up to 255 it stays at 7. Level 1 under facility 16 therefore makes PRI 16 * 8 + 3 = 131.
    const unsigned severity[] = {5, 3, 4, 6, 7, 7, 7, 7};
    const unsigned levels[] = {0, 1, 2, 3, 4, 5, 6, 255};
    for (unsigned facility : {0u, 1u, 16u, 23u})
    {
        CSyslogBuilder b(facility, "h", 8192, 0);
        for (size_t i = 0; i < 8; ++i)
        {
            WireRecord w = Text("x");
            w.level = uint8_t(levels[i]);
            Parsed p;
            std::string why;
            ASSERT_TRUE(Parse5424(Build(b, Record(w)), &p, &why)) << why;
            EXPECT_EQ(facility * 8 + severity[i], p.pri) << "level " << levels[i];
            EXPECT_EQ(severity[i], CSyslogBuilder::Severity(levels[i]));
        }
    }
}

TEST(SyslogBuilder, TimestampsCarryTheOffsetAndBadTimesBecomeNil)
{
    // A leap day, so that 29 February is accepted here and refused for 2023 below. Offsets are
    // minutes: 330 is +05:30, and -585 is -(9 * 60 + 45), where sign, hours and minutes must be
    // split without rounding down to -10.
    const SYSTEMTIME t = tavro_test::CalendarTime(2024, 2, 29, 23, 59, 58, 7);
    EXPECT_EQ("2024-02-29T23:59:58.007+00:00", CSyslogBuilder::Timestamp(t, 0));
    EXPECT_EQ("2024-02-29T23:59:58.007+05:30", CSyslogBuilder::Timestamp(t, 330));
    EXPECT_EQ("2024-02-29T23:59:58.007-09:45", CSyslogBuilder::Timestamp(t, -585));
    // Each time has a single field out of range, so a check left out for one field fails on its
    // own line.
    const SYSTEMTIME bad[] = {tavro_test::CalendarTime(2023, 2, 29, 0, 0, 0, 0),
                              tavro_test::CalendarTime(2024, 13, 1, 0, 0, 0, 0),
                              tavro_test::CalendarTime(2024, 4, 31, 0, 0, 0, 0),
                              tavro_test::CalendarTime(2024, 1, 1, 24, 0, 0, 0),
                              tavro_test::CalendarTime(2024, 1, 1, 0, 60, 0, 0),
                              tavro_test::CalendarTime(2024, 1, 1, 0, 0, 60, 0),
                              tavro_test::CalendarTime(2024, 1, 1, 0, 0, 0, 1000),
                              tavro_test::CalendarTime(0, 1, 1, 0, 0, 0, 0),
                              tavro_test::CalendarTime(10000, 1, 1, 0, 0, 0, 0),
                              tavro_test::CalendarTime(2024, 1, 0, 0, 0, 0, 0)};
    for (const SYSTEMTIME& b : bad)
        EXPECT_EQ("-", CSyslogBuilder::Timestamp(b, 0))
            << b.wYear << "-" << b.wMonth << "-" << b.wDay << " " << b.wHour << ":" << b.wMinute
            << ":" << b.wSecond << "." << b.wMilliseconds;
    // The offset is the machine's for that local time.
    CSyslogBuilder b(1, "h", 8192, 0);
    TIME_ZONE_INFORMATION zone;
    // This answer means a zone without daylight saving, where the one Bias holds in July too. Bias
    // is what must be added to local time to get UTC, hence the minus: one hour east of UTC has
    // Bias -60 and offset 60. In other zones the offset isn't compared.
    if (GetTimeZoneInformation(&zone) == TIME_ZONE_ID_UNKNOWN)
    {
        EXPECT_EQ(-int(zone.Bias), b.UtcOffset(tavro_test::CalendarTime(2024, 7, 1, 12, 0, 0, 0)));
    }
}

namespace
{
struct HostileNames
{
    const char* name;
    std::string process, module, hostname, text;
    SYSTEMTIME time;
};
// GoogleTest finds this by the argument's type and prints the case name in place of the struct's
// contents.
void PrintTo(const HostileNames& c, std::ostream* os)
{
    *os << c.name;
}
class SyslogFields : public ::testing::TestWithParam<HostileNames>
{
};
} // namespace

// Asks for validity, not for exact text: whatever the names hold, the strict parser must accept
// the message and the limit of 2048 bytes must hold.
TEST_P(SyslogFields, EveryMessageReadsAsValidSyslog)
{
    const HostileNames& c = GetParam();
    CSyslogBuilder b(23, c.hostname, 2048, 1024);
    WireRecord w = Text(c.text);
    w.module = c.module;
    const std::string m = Build(b, Record(w, &c.time), c.process);
    Parsed p;
    std::string why;
    ASSERT_TRUE(Parse5424(m, &p, &why)) << why << ": " << m;
    EXPECT_LE(m.size(), 2048u);
    // These three fields come from the caller's names. Bytes above 126 fail the check below
    // whether char is signed or not: 0xE9 is either negative or 233.
    for (const std::string* field : {&p.hostname, &p.appName, &p.msgId})
        for (char ch : *field)
            EXPECT_TRUE(ch >= 33 && ch <= 126) << m;
}

// In "Long" the hostname of 300 exceeds the 255 that the parser allows and the text of 5000
// exceeds the message limit, so both have to be cut. "BadTime" must still give a message, with "-"
// as its timestamp.
INSTANTIATE_TEST_SUITE_P(
    Names, SyslogFields,
    ::testing::Values(
        HostileNames{"Plain", "app", "MOD", "host", "text",
                     tavro_test::CalendarTime(2024, 3, 5, 1, 2, 3, 4)},
        HostileNames{"Spaces", "my app", "M D", "my host", " lead",
                     tavro_test::CalendarTime(2024, 3, 5, 1, 2, 3, 4)},
        HostileNames{"Empty", "", "", "", "", tavro_test::CalendarTime(2024, 3, 5, 1, 2, 3, 4)},
        HostileNames{"Control", "a\tb\x01", "\x7f\x1b", "h\r\nx", "a\x01\x02\r\nb",
                     tavro_test::CalendarTime(2024, 3, 5, 1, 2, 3, 4)},
        HostileNames{"EightBit", "\xe9t\xe9", "\xff\xfe", "h\xf6st", "caf\xe9",
                     tavro_test::CalendarTime(2024, 3, 5, 1, 2, 3, 4)},
        HostileNames{"Brackets", "a]b\"c", "[x=y]", "h]\"", "] \" \\",
                     tavro_test::CalendarTime(2024, 3, 5, 1, 2, 3, 4)},
        HostileNames{"Long", std::string(31, 'p'), std::string(11, 'm'), std::string(300, 'h'),
                     std::string(5000, 't'), tavro_test::CalendarTime(2024, 3, 5, 1, 2, 3, 4)},
        HostileNames{"BadTime", "app", "MOD", "host", "text",
                     tavro_test::CalendarTime(2024, 13, 40, 25, 61, 61, 1000)}));

// HeaderField takes a field, its size and the longest result. It stops at a NUL or at the size,
// whichever is first, turns blanks and bytes beyond ASCII into "_", and gives "-" for an empty
// name because a header field can't be empty.
TEST(SyslogBuilder, NamesAreCutToTheirFieldsAndMadePrintable)
{
    EXPECT_EQ("-", CSyslogBuilder::HeaderField("", 10, 48));
    EXPECT_EQ("a_b_", CSyslogBuilder::HeaderField("a b\xe9", 4, 48));
    EXPECT_EQ("ab", CSyslogBuilder::HeaderField("ab\0cd", 5, 48));
    EXPECT_EQ("abc", CSyslogBuilder::HeaderField("abcdef", 3, 48)); // field without a NUL
    EXPECT_EQ(std::string(48, 'x'),
              CSyslogBuilder::HeaderField(std::string(60, 'x').c_str(), 60, 48));
}

TEST(SyslogBuilder, DumpLinesAreJoinedWithLineFeedsAndNoCarriageReturn)
{
    CSyslogBuilder b(1, "h", 8192, 1024);
    const std::string m = Build(b, Record(Dump(std::string("0123456789abcdefXYZ"))));
    Parsed p;
    std::string why;
    ASSERT_TRUE(Parse5424(m, &p, &why)) << why;
    EXPECT_NE(std::string::npos, p.sd.find("kind=\"data\"")) << p.sd;
    EXPECT_EQ(std::string::npos, p.msg.find('\r'));
    // 19 bytes are 0x13: one full row of 16 and a second of three, its hex and text columns padded
    // to full width.
    const std::string lines[] = {
        "--> 19(0x00000013) Bytes",
        "00000000h: 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 : 0123456789abcdef",
        "00000010h: 58 59 5A                                        : XYZ             "};
    EXPECT_EQ(lines[0] + "\n" + lines[1] + "\n" + lines[2], p.msg);
}

TEST(SyslogBuilder, TextBeyondAsciiGoesOutAsUtf8BehindItsByteOrderMark)
{
    CSyslogBuilder b(1, "h", 8192, 1024);
    Parsed p;
    std::string why;
    ASSERT_TRUE(Parse5424(Build(b, Record(Text("caf\xe9 \x80"))), &p, &why)) << why;
    // The literal is in two parts because a "c" right behind \xBF would be read as another hex
    // digit of that escape.
    EXPECT_EQ("\xEF\xBB\xBF"
              "caf\xC3\xA9 \xE2\x82\xAC",
              p.msg); // code page 1252
    // The mark is left out for pure ASCII, which is the same bytes in UTF-8.
    ASSERT_TRUE(Parse5424(Build(b, Record(Text("plain"))), &p, &why)) << why;
    EXPECT_EQ("plain", p.msg) << "ASCII needs no mark";
}

TEST(SyslogBuilder, TextMarkedAsUtf8GoesOutAsItIsWithIllFormedBytesReplaced)
{
    // A UTF-8 logger's record: no conversion from the code page.
    CSyslogBuilder b(1, "h", 8192, 1024);
    Parsed p;
    std::string why;
    // 0xC3 opens a two-byte character, but "(" can't continue it. So that one byte becomes U+FFFD
    // (EF BF BD) and the "(" is kept.
    WireRecord w = Text("\xCE\x9A\xCE\xB1 \xF0\x9F\x98\x80 \xC3(");
    // This flag is what keeps the builder from converting the bytes from the code page a second
    // time.
    w.reserved = kTextIsUtf8;
    ASSERT_TRUE(Parse5424(Build(b, Record(w)), &p, &why)) << why;
    EXPECT_EQ("\xEF\xBB\xBF\xCE\x9A\xCE\xB1 \xF0\x9F\x98\x80 \xEF\xBF\xBD(", p.msg);
    // The cut at the longest message still ends in a whole character.
    CSyslogBuilder shortOne(1, "h", 480, 1024);
    // 300 letters and 200 characters of two bytes make 700 bytes, well over the limit of 480. The
    // header and the letters take less than that, so the cut falls among the two-byte characters.
    WireRecord longer;
    longer.payload = std::string(300, 'a');
    for (int i = 0; i < 200; ++i)
        longer.payload += "\xCE\xB1";
    // Appending the literal "\0" would add nothing, as it reads as an empty C string; a string of
    // one NUL adds the byte.
    longer.payload += std::string(1, '\0');
    longer.reserved = kTextIsUtf8;
    const std::string m = Build(shortOne, Record(longer));
    EXPECT_LE(m.size(), 480u);
    // A two-byte character that no longer fits leaves one byte unused, so the message can't be
    // required to reach 480 exactly.
    EXPECT_GE(m.size(), 478u);
    EXPECT_EQ("\xCE\xB1", m.substr(m.size() - 2));
}

TEST(SyslogBuilder, LongTextsAndDumpsAreCutToTheLongestMessage)
{
    for (uint32_t limit : {480u, 2048u, 8192u})
    {
        // The hostname of 255 takes more than half of the smallest limit, 480, and text must still
        // fit behind it.
        CSyslogBuilder b(1, std::string(255, 'h'), limit, 0);
        const std::string ascii = Build(b, Record(Text(std::string(100000, 'a'))));
        // ASCII can be cut at any byte, so the limit must be reached exactly.
        EXPECT_EQ(limit, ascii.size());
        // The cut never splits a character: the message ends in a whole one.
        const std::string wide = Build(b, Record(Text(std::string(100000, '\xe9'))));
        // Each 0xE9 becomes two bytes, so a limit that leaves an odd space is missed by one. The
        // check also has to hold before the last two bytes are looked at.
        ASSERT_LE(wide.size(), limit);
        EXPECT_GE(wide.size(), limit - 1);
        EXPECT_EQ("\xC3\xA9", wide.substr(wide.size() - 2));
        const std::string dump = Build(b, Record(Dump(std::string(1 << 20, 'z'))));
        EXPECT_LE(dump.size(), limit);
        // A full dump row is 77 characters and a line feed, so a dump may fall short by about one
        // row that didn't fit.
        EXPECT_GE(dump.size(), limit - 79);
    }
}

TEST(SyslogBuilder, OwnMessagesComeFromTheServer)
{
    CSyslogBuilder b(1, "h", 8192, 0);
    std::string m;
    // The 4 is a syslog severity, not a log level: PRI 12 is 1 * 8 + 4, whereas level 4 would map
    // to severity 7 and give 15.
    b.BuildOwn(4, "7 messages were dropped: the relay spool was full", &m);
    Parsed p;
    std::string why;
    ASSERT_TRUE(Parse5424(m, &p, &why)) << why;
    EXPECT_EQ(12u, p.pri);
    EXPECT_EQ("TavroHost", p.appName);
    EXPECT_EQ("relay", p.msgId);
    EXPECT_EQ("7 messages were dropped: the relay spool was full", p.msg);
}

namespace
{
// One set of [Relay] lines and the settings expected after loading them. The numbers are what is
// in force afterwards, so for a bad value they show its replacement.
struct RelayKeys
{
    const char* name;
    const char* ini; // the [Relay] section's lines
    bool enabled;
    CRelayConfig::Protocol protocol;
    uint32_t facility, spoolMiB, retry, maxMessage;
    const char* problem; // part of the one line reported, "" for none
};
void PrintTo(const RelayKeys& c, std::ostream* os)
{
    *os << c.name;
}
class RelaySettings : public ::testing::TestWithParam<RelayKeys>
{
};
} // namespace

TEST_P(RelaySettings, BadValuesFallBackAndAreReported)
{
    const RelayKeys& c = GetParam();
    CTestDir dir;
    const std::wstring ini = dir / L"Tavro.ini";
    const std::string text = std::string("[Relay]\r\n") + c.ini;
    // Opened with no sharing, so the handle must be closed before the file can be opened for
    // loading.
    HANDLE f = CreateFileW(ini.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD wrote = 0;
    WriteFile(f, text.data(), DWORD(text.size()), &wrote, nullptr);
    CloseHandle(f);
    CRelayConfig config;
    std::vector<std::string> problems;
    // The same list collects the complaints while the keys are read, so it has to outlive the
    // CIniFile.
    config.Load(CIniFile(ini.c_str(), &problems));
    EXPECT_EQ(c.enabled, config.Enabled());
    EXPECT_EQ(c.protocol, config.m_protocol);
    EXPECT_EQ(c.facility, config.m_facility);
    EXPECT_EQ(c.spoolMiB, config.m_spoolMiB);
    EXPECT_EQ(c.retry, config.m_retrySeconds);
    EXPECT_EQ(c.maxMessage, config.m_maxMessage);
    if (!*c.problem)
        EXPECT_TRUE(problems.empty()) << problems[0];
    else
    {
        // Exactly one line: a bad value must be reported once and must not bring complaints about
        // the keys beside it.
        ASSERT_EQ(1u, problems.size());
        EXPECT_NE(std::string::npos, problems[0].find(c.problem)) << problems[0];
    }
}

// A bad target or protocol turns the relay off, while a bad number is replaced and the relay stays
// on. Numbers out of range go to the nearest bound: Facility 24 becomes 23, Max Message 100
// becomes 480. Retry 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits; expecting 3600 proves
// that it doesn't.
INSTANTIATE_TEST_SUITE_P(
    Keys, RelaySettings,
    ::testing::Values(
        RelayKeys{"None", "", false, CRelayConfig::kTcp, 1, 256, 5, 8192, ""},
        RelayKeys{"Relp",
                  "Target=10.1.2.3:2514\r\nProtocol=RELP\r\nFacility=16\r\nSpool Size=64\r\n"
                  "Retry=30\r\nMax Message=65536",
                  true, CRelayConfig::kRelp, 16, 64, 30, 65536, ""},
        RelayKeys{"BadAddress", "Target=300.1.2.3:514", false, CRelayConfig::kTcp, 1, 256, 5, 8192,
                  "not IP:port"},
        RelayKeys{"HostName", "Target=collector:514", true, CRelayConfig::kTcp, 1, 256, 5, 8192,
                  ""},
        RelayKeys{"BadName", "Target=collector!:514", false, CRelayConfig::kTcp, 1, 256, 5, 8192,
                  "not IP:port"},
        RelayKeys{"NoPort", "Target=127.0.0.1", false, CRelayConfig::kTcp, 1, 256, 5, 8192,
                  "the relay is off"},
        RelayKeys{"PortZero", "Target=127.0.0.1:0", false, CRelayConfig::kTcp, 1, 256, 5, 8192,
                  "not IP:port"},
        RelayKeys{"PortTooBig", "Target=127.0.0.1:65536", false, CRelayConfig::kTcp, 1, 256, 5,
                  8192, "not IP:port"},
        RelayKeys{"UnknownProtocol", "Target=127.0.0.1:514\r\nProtocol=udp", false,
                  CRelayConfig::kTcp, 1, 256, 5, 8192, "neither tcp nor relp"},
        RelayKeys{"FacilityHigh", "Target=127.0.0.1:514\r\nFacility=24", true, CRelayConfig::kTcp,
                  23, 256, 5, 8192, "outside 0 to 23; 23 is used"},
        RelayKeys{"FacilityText", "Target=127.0.0.1:514\r\nFacility=local0", true,
                  CRelayConfig::kTcp, 0, 256, 5, 8192, "not a number; 0 is used"},
        RelayKeys{"SpoolZero", "Target=127.0.0.1:514\r\nSpool Size=0", true, CRelayConfig::kTcp, 1,
                  1, 5, 8192, "; 1 is used"},
        RelayKeys{"SpoolHuge", "Target=127.0.0.1:514\r\nSpool Size=99999999999999999999999", true,
                  CRelayConfig::kTcp, 1, 65536, 5, 8192, "; 65536 is used"},
        RelayKeys{"RetryNegative", "Target=127.0.0.1:514\r\nRetry=-1", true, CRelayConfig::kTcp, 1,
                  256, 1, 8192, "; 1 is used"},
        RelayKeys{"RetryWraps", "Target=127.0.0.1:514\r\nRetry=4294967297", true,
                  CRelayConfig::kTcp, 1, 256, 3600, 8192, "; 3600 is used"},
        RelayKeys{"MessageSmall", "Target=127.0.0.1:514\r\nMax Message=100", true,
                  CRelayConfig::kTcp, 1, 256, 5, 480, "; 480 is used"},
        RelayKeys{"Hostname", "Target=127.0.0.1:514\r\nHostname=web 01", true, CRelayConfig::kTcp,
                  1, 256, 5, 8192, "; web_01 is used"}));

TEST(RelaySettings, HostnameDefaultsToTheComputersName)
{
    CRelayConfig config;
    EXPECT_FALSE(config.m_hostname.empty());
    EXPECT_EQ(CRelayConfig::ComputerName(), config.m_hostname);
    // The blanks around the target must be ignored. The parts land in the config's own members,
    // from which TargetText puts the address together again.
    ASSERT_TRUE(CRelayConfig::ParseTarget(" 127.0.0.1:6514 ", &config.m_host, &config.m_port,
                                          &config.m_hostIsAddress));
    EXPECT_EQ("127.0.0.1:6514", config.TargetText());
}

namespace
{
// Feeds bytes in pieces of the given size, which must not be 0 or the loop would never advance,
// and returns the frames completed before the end or the first break.
std::vector<CRelpFraming::Frame> Cut(const std::string& bytes, size_t piece, bool* broken)
{
    CRelpFraming framing;
    std::vector<CRelpFraming::Frame> out;
    *broken = false;
    for (size_t at = 0; at < bytes.size() && !*broken; at += piece)
    {
        framing.Feed(bytes.data() + at, std::min(piece, bytes.size() - at));
        // Drains all frames before feeding more, since one piece can complete several; kNeedMore
        // ends the round.
        for (;;)
        {
            CRelpFraming::Frame f;
            const CRelpFraming::Result r = framing.Next(&f);
            if (r == CRelpFraming::kNeedMore)
                break;
            if (r == CRelpFraming::kBroken)
            {
                *broken = true;
                // Leaves the inner loop only; the outer one stops because *broken is now set.
                break;
            }
            out.push_back(f);
        }
    }
    return out;
}
} // namespace

TEST(RelpFraming, FramesAreCutWholeHoweverTheBytesArrive)
{
    std::string bytes;
    CRelpFraming::Append(&bytes, 1, "rsp", "200 OK\nrelp_version=0\ncommands=syslog", 37);
    CRelpFraming::Append(&bytes, 2, "rsp", "200 OK", 6);
    // The line feed in "500 no\n" belongs to the 7 bytes of data. The frame's own trailer follows
    // it, so a reader must go by the length and not by the first line feed.
    CRelpFraming::Append(&bytes, 999999999, "rsp", "500 no\n", 7);
    CRelpFraming::Append(&bytes, 0, "serverclose", nullptr, 0);
    EXPECT_EQ("2 rsp 6 200 OK\n", bytes.substr(bytes.find("2 rsp"), 15));
    // Without data there is no blank after the length 0, just the trailer.
    EXPECT_EQ("0 serverclose 0\n", bytes.substr(bytes.size() - 16));
    // Pieces of one byte split every number and word; the last size delivers all four frames in a
    // single Feed.
    for (size_t piece : {size_t(1), size_t(2), size_t(7), bytes.size()})
    {
        bool broken = false;
        const std::vector<CRelpFraming::Frame> f = Cut(bytes, piece, &broken);
        ASSERT_FALSE(broken) << piece;
        ASSERT_EQ(4u, f.size()) << piece;
        EXPECT_EQ(1u, f[0].txnr);
        EXPECT_EQ("rsp", f[0].command);
        EXPECT_EQ(200, CRelpFraming::ResponseCode(f[0].data));
        EXPECT_EQ(999999999u, f[2].txnr);
        EXPECT_EQ(500, CRelpFraming::ResponseCode(f[2].data));
        EXPECT_EQ("500 no\n", f[2].data);
        EXPECT_EQ("serverclose", f[3].command);
        EXPECT_EQ("", f[3].data);
    }
    // 999999999 is followed by 1, not 0, the number that serverclose carries above.
    EXPECT_EQ(1u, CRelpFraming::NextTxnr(999999999));
    // A response code is three digits: two or four give -1.
    EXPECT_EQ(-1, CRelpFraming::ResponseCode("20"));
    EXPECT_EQ(-1, CRelpFraming::ResponseCode("2000"));
}

TEST(RelpFraming, BytesThatAreNoFrameBreakTheSession)
{
    // Each entry breaks one rule. 1234567890 has one digit more than the highest number,
    // 999999999. The length 99999 must be refused at once; waiting for that much data would leave
    // the session unbroken.
    const std::string bad[] = {"x rsp 0\n",
                               "1 rsp 3 abcd\n", // the trailer isn't where the length says
                               "1 rsp 3\n",      // no space before the data
                               "1234567890 rsp 0\n", "1 " + std::string(33, 'a') + " 0\n",
                               "1 rsp 99999 \n",     "1 r1p 0\n",
                               "1  rsp 0\n",         "1 rsp -1\n"};
    for (const std::string& b : bad)
    {
        bool broken = false;
        // Fed byte by byte, so the fault must be found in a frame that arrives in pieces; the
        // frames returned don't matter here.
        Cut(b, 1, &broken);
        EXPECT_TRUE(broken) << b;
    }
    // Starts as true so that the check below also proves that Cut resets it. The frame has 5 of
    // its 6 data bytes and no trailer yet.
    bool broken = true;
    EXPECT_TRUE(Cut("12 rsp 6 200 O", 3, &broken).empty());
    EXPECT_FALSE(broken) << "an unfinished frame waits for more";
}

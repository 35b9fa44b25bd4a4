// The log server's parts without a network: cutting a client's bytes into
// its hello and checked records, the file names made from a hello, and the
// thread column that follows each record.
#include "CHostFileTable.h"
#include "CRecordStream.h"
#include "WireBytes.h"
#include "CLogFormat.h"
#include <gtest/gtest.h>

using namespace net_test;

namespace
{
// What one run of Feed gathered, as copies, so a test can compare it after the stream's buffers
// are reused or gone. The hello's units are kept apart from the records because only the process
// name of a hello is checked.
struct Seen
{
    std::vector<std::string> hellos;  // process names
    std::vector<std::string> records; // wire units as handed out
    bool malformed = false;
};

// Feeds bytes in pieces of at most chunk bytes, as the server receives
// them, and collects what comes out.
Seen Feed(CRecordStream& stream, const std::string& bytes, size_t chunk)
{
    CReceiveScratch scratch;
    Seen seen;
    size_t at = 0;
    // Receive and parse take turns: a piece goes in, then units are taken out until the stream
    // asks for more. A malformed unit ends both loops, so bytes after it are not even offered.
    while (at < bytes.size() && !seen.malformed)
    {
        uint32_t room = 0;
        char* p = stream.ReceiveRoom(scratch, &room);
        if (!p)
            break;
        // The piece is the smallest of what is left, chunk and the room the stream offers. With
        // 500 bytes left, chunk 61 and room 4096, it is 61; a huge chunk leaves the size to the
        // room alone.
        size_t n = bytes.size() - at;
        n = n < chunk ? n : chunk;
        n = n < room ? n : room;
        memcpy(p, bytes.data() + at, n);
        stream.Received(uint32_t(n));
        at += n;
        for (;;)
        {
            // One receive can complete several units or none, so Next is called until it returns
            // kNeedMore or kMalformed. r is used only when the unit is a record.
            const LogRecord* r = nullptr;
            const CRecordStream::Unit u = stream.Next(scratch, &r);
            if (u == CRecordStream::kNeedMore)
                break;
            if (u == CRecordStream::kMalformed)
            {
                seen.malformed = true;
                break;
            }
            if (u == CRecordStream::kHello)
                seen.hellos.push_back(stream.Hello().process);
            else
            {
                // The record is read in place through a LogRecord pointer, so its address must be
                // a multiple of 4 even when the bytes before it on the wire had an odd length.
                EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(r) & 3) << "record handed out unaligned";
                seen.records.push_back(
                    std::string(reinterpret_cast<const char*>(r), r->WireLength()));
            }
        }
        // Settle runs once the units of this piece are taken out and copied. If it fails, feeding
        // stops without setting malformed, so a test sees missing records instead.
        if (!seen.malformed && !stream.Settle())
            break;
    }
    return seen;
}

// Returns a hello followed by seven records, and puts the seven, without the hello, into units in
// the order sent. Their differing payload lengths make later records start at offsets that are not
// multiples of 4.
std::string ValidStream(std::vector<std::string>* units)
{
    std::string bytes = HelloBytes("proc", "MOD");
    const std::string texts[] = {"", "a", "abc", "an odd length text", std::string(3000, 'x')};
    for (const std::string& t : texts)
    {
        units->push_back(Text(t).Bytes());
        bytes += units->back();
    }
    WireRecord data;
    data.kind = kRecordData;
    data.direction = 2;
    data.total = -1;
    // The length 5 is given because the payload holds a zero byte; without it the string would end
    // after three bytes.
    data.payload = std::string("\x01\x02\x03\x00\xFF", 5);
    units->push_back(data.Bytes());
    bytes += units->back();
    // A data record with no payload at all: the header alone must count as a whole unit.
    WireRecord empty = data;
    empty.payload.clear();
    units->push_back(empty.Bytes());
    bytes += units->back();
    return bytes;
}

// The parameter is the largest piece, in bytes, that Feed hands over at once.
class StreamChunks : public ::testing::TestWithParam<size_t>
{
};
} // namespace

TEST_P(StreamChunks, HandsOutTheHelloAndEveryRecordWhole)
{
    std::vector<std::string> want;
    const std::string bytes = ValidStream(&want);
    CRecordStream stream(1u << 20);
    const Seen seen = Feed(stream, bytes, GetParam());
    EXPECT_FALSE(seen.malformed);
    ASSERT_EQ(1u, seen.hellos.size());
    EXPECT_EQ("proc", seen.hellos[0]);
    // Compares content, number and order in one go; the empty buffer checked below shows that no
    // byte was left over.
    EXPECT_EQ(want, seen.records);
    EXPECT_EQ(0u, stream.Buffered());
}

// Size 1 puts a break at every offset, inside the hello and the headers too. 7 and 61 shift the
// breaks from unit to unit, and 1 << 30 exceeds the whole stream, so only the offered room limits
// a piece.
INSTANTIATE_TEST_SUITE_P(Pieces, StreamChunks, ::testing::Values(1, 7, 61, 4096, 1u << 30));

TEST(Stream, RecordLargerThanTheBufferArrivesWhole)
{
    WireRecord big;
    big.kind = kRecordData;
    big.payload = std::string(3u << 20, 'q');
    // One different byte among equal ones, so a piece put at the wrong offset shows up in the
    // comparison. The small record sent after the big one shows that the stream finds its end
    // exactly.
    big.payload[12345] = 'Z';
    const std::string bytes = HelloBytes("p", "m") + big.Bytes() + Text("after").Bytes();
    CRecordStream stream(16u << 20);
    const Seen seen = Feed(stream, bytes, 65536);
    EXPECT_FALSE(seen.malformed);
    ASSERT_EQ(2u, seen.records.size());
    EXPECT_EQ(big.Bytes(), seen.records[0]);
    EXPECT_EQ(Text("after").Bytes(), seen.records[1]);
}

// Proves: of 300 streams with a few bytes changed, fed in pieces of varying
// size, the stream hands out only whole units that it checked, each exactly
// the bytes that followed the one before, and stops at the first broken one.
TEST(Stream, MutatedStreamsHandOutOnlyWholeCheckedUnits)
{
    std::vector<std::string> units;
    const std::string valid = ValidStream(&units);
    // A fixed start value makes the 300 rounds the same in each run, so a failing round can be
    // repeated.
    uint32_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (int round = 0; round < 300; ++round)
    {
        std::string bytes = valid;
        // One to four bytes change, anywhere from the hello to the last payload. A change inside a
        // payload, or to the value already there, leaves the stream valid, so the test does not
        // demand that a round ends malformed.
        const int changes = 1 + int(next() % 4);
        for (int i = 0; i < changes; ++i)
            bytes[next() % bytes.size()] = char(next());
        CRecordStream stream(4096);
        const Seen seen = Feed(stream, bytes, 1 + size_t(next() % 300));
        // at walks through the bytes sent: past the hello if one came out, then on by each
        // record's length. A skipped, repeated or altered byte makes the next comparison fail.
        size_t at = seen.hellos.empty() ? 0 : kClientHelloSize;
        for (const std::string& r : seen.records)
        {
            SCOPED_TRACE(round);
            const LogRecord* h = reinterpret_cast<const LogRecord*>(r.data());
            ASSERT_EQ(bytes.substr(at, r.size()), r);
            EXPECT_EQ(kLogRecordHeaderSize, h->headerSize);
            EXPECT_EQ(kLogRecordMagic, h->magic);
            EXPECT_TRUE(h->kind == kRecordText || h->kind == kRecordData);
            // 4096 is the payload bound given to this stream, so a changed length field must not
            // get a larger record through.
            EXPECT_LE(h->payloadLength, 4096u);
            at += r.size();
        }
        EXPECT_LE(at, bytes.size());
        if (seen.hellos.empty())
        {
            EXPECT_TRUE(seen.records.empty());
        }
    }
}

// An incomplete record is not an error, since the rest could still arrive. The hello has been
// consumed, so exactly the 110 bytes of the cut record stay buffered.
TEST(Stream, TruncatedRecordIsNeverHandedOut)
{
    const std::string whole = Text(std::string(100, 'y')).Bytes();
    CRecordStream stream(1u << 20);
    const Seen seen = Feed(stream, HelloBytes("p", "m") + whole.substr(0, 110), 1u << 30);
    EXPECT_FALSE(seen.malformed);
    EXPECT_TRUE(seen.records.empty());
    EXPECT_EQ(110u, stream.Buffered());
}

namespace
{
struct BadCase
{
    const char* name;
    std::string bytes; // after a valid hello and one valid record, unless noHello
    bool noHello;
};
// GoogleTest finds this by its name and prints the case's name with it instead of the raw bytes of
// the struct.
void PrintTo(const BadCase& c, std::ostream* os)
{
    *os << c.name;
}

class StreamRefuses : public ::testing::TestWithParam<BadCase>
{
};
} // namespace

TEST_P(StreamRefuses, EndsTheClientAfterTheGoodRecords)
{
    const BadCase& c = GetParam();
    const std::string good = Text("good").Bytes();
    const std::string bytes = c.noHello ? c.bytes : HelloBytes("p", "m") + good + c.bytes;
    CRecordStream stream(1000);
    // A valid record follows the broken bytes. It must not come out: the stream may not search for
    // the next good header after an error.
    const Seen seen = Feed(stream, bytes + Text("never").Bytes(), 1u << 30);
    EXPECT_TRUE(seen.malformed);
    if (c.noHello)
    {
        EXPECT_TRUE(seen.hellos.empty());
    }
    else
    {
        EXPECT_EQ(std::vector<std::string>{good}, seen.records);
    }
    // Once refused, it stays refused.
    CReceiveScratch scratch;
    const LogRecord* r;
    EXPECT_EQ(CRecordStream::kMalformed, stream.Next(scratch, &r));
}

namespace
{
// Takes the record by value and changes one 32-bit header field, named by a member pointer, so a
// case can be written as one expression.
WireRecord With(WireRecord r, uint32_t WireRecord::*field, uint32_t v)
{
    r.*field = v;
    return r;
}
// Changes only the length announced in the header; the payload stays as it is, so the two
// disagree. The 64-bit parameter holds 0xFFFFFFFF without turning negative.
WireRecord Length(WireRecord r, int64_t v)
{
    r.lengthField = v;
    return r;
}
WireRecord Kind(WireRecord r, uint8_t k)
{
    r.kind = k;
    return r;
}
// Repeatable bytes from a fixed seed. They are taken from bit 16 upwards because the low bits of
// such a generator repeat after a short period.
std::string RandomBytes(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
    {
        seed = seed * 1103515245u + 12345u;
        s[i] = char(seed >> 16);
    }
    return s;
}
} // namespace

// The stream's bound is 1000, so PayloadOverTheBound announces 1001 and also sends that many more
// bytes: the refusal comes from the bound, not from missing data. GoogleTest needs the case names
// to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Malformed, StreamRefuses,
    ::testing::Values(
        BadCase{"HelloSize183", HelloBytes("p", "m", 183), true},
        BadCase{"HelloSize0", HelloBytes("p", "m", 0), true},
        BadCase{"RandomInsteadOfHello", RandomBytes(500, 7), true},
        BadCase{"HeaderSize60", With(Text("x"), &WireRecord::headerSize, 60).Bytes(), false},
        BadCase{"WrongMagic", With(Text("x"), &WireRecord::magic, 0x34315654).Bytes(), false},
        BadCase{"PayloadLengthAllOnes", Length(Text("x"), 0xFFFFFFFFll).Bytes(), false},
        BadCase{"PayloadOverTheBound", Length(Text("x"), 1001).Bytes() + std::string(1001, 'x'),
                false},
        BadCase{"UnknownKind", Kind(Text("x"), 2).Bytes(), false},
        BadCase{"RandomBytes", RandomBytes(500, 11), false}),
    [](const ::testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

// The counterpart of PayloadOverTheBound: a payload of exactly 1000 bytes passes, so the bound is
// inclusive.
TEST(Stream, PayloadAtTheBoundIsTaken)
{
    WireRecord r;
    r.kind = kRecordData;
    r.payload = std::string(1000, 'b');
    CRecordStream stream(1000);
    const Seen seen = Feed(stream, HelloBytes("p", "m") + r.Bytes(), 1u << 30);
    EXPECT_FALSE(seen.malformed);
    EXPECT_EQ(1u, seen.records.size());
}

namespace
{
struct FileNameCase
{
    const char* name;
    std::string process, module, want;
    bool distinct; // made distinct from the server's names or a numbered file
};
void PrintTo(const FileNameCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostFileName : public ::testing::TestWithParam<FileNameCase>
{
};
} // namespace

TEST_P(HostFileName, IsSafeForAFolder)
{
    const FileNameCase& c = GetParam();
    // Fixed-size fields as in a hello. A shorter name is followed by zeros, while one of 32 or 12
    // characters fills its field and has no NUL, so FileName must stop at the given size.
    char process[32] = {}, module[12] = {};
    memcpy(process, c.process.data(), c.process.size() < 32 ? c.process.size() : 32);
    memcpy(module, c.module.data(), c.module.size() < 12 ? c.module.size() : 12);
    // Starts as the opposite of the expected value, so the check fails if FileName leaves it unset
    // in either case.
    bool distinct = !c.distinct;
    const std::wstring got = CHostFileTable::FileName(process, 32, module, 12, &distinct);
    EXPECT_EQ(std::wstring(c.want.begin(), c.want.end()), got);
    EXPECT_EQ(c.distinct, distinct);
    EXPECT_EQ(std::wstring::npos, got.find_first_of(L"\\/:*?\"<>|"));
    EXPECT_EQ(std::wstring::npos, got.find(L".."));
    // Never one of the server's own names, nor a numbered file of another name.
    CLogNameSet server;
    ASSERT_TRUE(server.Set(L"TavroHost", 9, L".log", false));
    EXPECT_FALSE(server.Match(got.c_str(), nullptr));
    EXPECT_NE(0, _wcsnicmp(got.c_str(), L"TavroHost", 9));
    // Everything before the last underscore is tried as another client's base name.
    // app_Worker_12.log would pass for file 12 of app_Worker; app_Worker_(12).log does not.
    const size_t last = got.rfind(L'_');
    ASSERT_NE(std::wstring::npos, last);
    CLogNameSet shorter;
    ASSERT_TRUE(shorter.Set(got.c_str(), last, L".log", false));
    EXPECT_FALSE(shorter.Match(got.c_str(), nullptr));
}

// Dotted shows the steps together: dots become underscores, giving my_tool_v1_2, and the digits
// after the last underscore then get parentheses. Device names get a leading underscore, but COM10
// is not one of them. In ParentFolders two dots, the joining underscore and six replaced
// characters make nine underscores before the x.
INSTANTIATE_TEST_SUITE_P(
    FileNames, HostFileName,
    ::testing::Values(
        FileNameCase{"Plain", "server", "MOD", "server_MOD.log", false},
        FileNameCase{"Dotted", "my.tool", "v1.2", "my_tool_v1_(2).log", true},
        FileNameCase{"ParentFolders", "..", "..\\..\\x", "_________x.log", false},
        FileNameCase{"Separators", "C:\\Windows\\evil", "a/b:c*?", "C__Windows_evil_a_b_c__.log",
                     false},
        FileNameCase{"Empty", "", "", "UNKNOWN_UNKNOWN.log", false},
        FileNameCase{"Devices", "CON", "nul", "_CON__nul.log", false},
        FileNameCase{"NumberedDevices", "com1", "LPT9", "_com1__LPT9.log", false},
        FileNameCase{"NotDevices", "COM10", "CONSOLE", "COM10_CONSOLE.log", false},
        FileNameCase{"UnterminatedFields", std::string(32, 'P'), std::string(12, 'M'),
                     std::string(32, 'P') + "_" + std::string(12, 'M') + ".log", false},
        FileNameCase{"HighCharacters", "caf\xE9", "\x80\xFF", "caf____.log", false},
        FileNameCase{"ServerName", "TavroHost", "K", "(TavroHost)_K.log", true},
        FileNameCase{"ServerNameAnyCase", "tAVROhOST_x", "y", "(tAVROhOST_x)_y.log", true},
        FileNameCase{"ServerNumberedFile", "TavroHost", "5", "(TavroHost)_(5).log", true},
        FileNameCase{"NotTheServer", "Tavro", "Host", "Tavro_Host.log", false},
        FileNameCase{"DigitsModule", "app_Worker", "2", "app_Worker_(2).log", true},
        FileNameCase{"NumberedModule", "app", "Worker_12", "app_Worker_(12).log", true},
        FileNameCase{"DigitsInside", "app", "v2x", "app_v2x.log", false}),
    [](const ::testing::TestParamInfo<FileNameCase>& i) { return std::string(i.param.name); });

TEST(HostFormat, ThreadColumnShowsEachRecordsOwnThread)
{
    CLogFormat server;
    server.Prepare(nullptr, CLogFormat::kColumnThread, 0, 1024);
    // This is the one setting in which the two renderers differ: the server shows the thread id in
    // the record, the library the thread that prepared it, which here is the test's own.
    server.UseRecordThreadId(true);
    CLogFormat library;
    library.Prepare(nullptr, CLogFormat::kColumnThread, 0, 1024);
    char opening[16];
    snprintf(opening, sizeof opening, "[%08d]", int(GetCurrentThreadId()));

    // 1234 comes twice, then the id changes, so a column kept from the previous record would show.
    // 0x80000001 prints as a signed number, -2147483647, which is wider than the eight padded
    // digits.
    const uint32_t ids[] = {1234, 1234, 99, 0x80000001u};
    const char* const want[] = {"[00001234] t\r\n", "[00001234] t\r\n", "[00000099] t\r\n",
                                "[-2147483647] t\r\n"};
    for (int i = 0; i < 4; ++i)
    {
        // r points into unit, so unit has to live until both renderers are done with the record.
        std::string unit = Text("t", ids[i]).Bytes();
        const LogRecord* r = reinterpret_cast<const LogRecord*>(unit.data());
        FormatBuffer* b = server.RenderRecord(r, 0.0, nullptr);
        ASSERT_NE(nullptr, b);
        EXPECT_EQ(want[i], std::string(b->text, size_t(b->length)));
        // The buffer goes back through its own release function, after its text was compared and
        // before b is reused for the library's result.
        b->release(b);
        // The library's renderer keeps showing the opening thread.
        b = library.RenderRecord(r, 0.0, nullptr);
        ASSERT_NE(nullptr, b);
        EXPECT_EQ(std::string(opening) + " t\r\n", std::string(b->text, size_t(b->length)));
        b->release(b);
    }
}

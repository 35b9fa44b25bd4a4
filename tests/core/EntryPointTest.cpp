// The logging entry points: the level test, conversions, formatting, buffers,
// and what the callback receives for each.
#include "TavroTestSupport.h"
#include <functional>
#include <thread>

using namespace tavro_test;

namespace
{
// Runs each entry point against a logger whose output the test reads back through a callback. The
// path is the same throughout: set the columns, open at a level, make the calls, close with
// draining, then compare the records the callback stored with the values the calls returned. A
// return value and a delivery are separate facts here, since a filtered call also returns 1.
// Records are read after Close because delivery runs apart from the logging call. The two
// parameterized fixtures repeat this for a table of levels and a table of formatted calls.
class EntryPoints : public CapturingLogger
{
protected:
    // The options are set before Tavro_Open so that they are in place for the first record. The
    // helper returns void because ASSERT_EQ can only be used in a function that does.
    void Open(unsigned level, uint32_t options = TAVRO_OPT_TIME_COLUMN)
    {
        Tavro_SetProperty(obj, TAVRO_PROP_OPTIONS, 4, options);
        TavroOpenParams p = CallbackParams(level);
        ASSERT_EQ(1, Tavro_Open(obj, &p));
    }
    // Closing with 0 drains the queue, so once it returns the callback has had every accepted
    // message. Reading capture earlier would race with delivery.
    std::vector<Delivered> CloseAndCollect()
    {
        Tavro_Close(obj, 0);
        return capture.Items();
    }
};

struct LevelCase
{
    unsigned current;
    // In the order the calls are made, because the test compares whole vectors.
    std::vector<unsigned> passing;
};

class LevelTest : public EntryPoints, public ::testing::WithParamInterface<LevelCase>
{
};
} // namespace

// Each message is its own level number, so the delivered texts name the calls that passed. With
// current 3 the result must be 0, 1, 2, 3 and nothing else.
TEST_P(LevelTest, PassesExactlyTheLevelsUpToTheCurrentOne)
{
    Open(GetParam().current);
    // The large values catch a comparison made on too few bits or with a sign: 256 and 261 have
    // the low bytes 0 and 5, and 0xFFFFFFFF would be -1 as a signed number. None of the three may
    // pass a logger at level 5.
    for (unsigned level : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 255u, 256u, 261u, 0xFFFFFFFFu})
    {
        // The result is 1 for filtered levels too, so it can't tell which calls passed; only the
        // delivered records can.
        EXPECT_EQ(1, Tavro_LogFmtStrA(obj, level, "%u", level)) << level;
    }
    std::vector<unsigned> got;
    // The message ends in a line break, at which stoul stops reading.
    for (const Delivered& d : CloseAndCollect())
        got.push_back(static_cast<unsigned>(std::stoul(d.message)));
    EXPECT_EQ(GetParam().passing, got);
}

// The case 261 shows that the logger's own level is not cut to a byte: its low byte is 5, yet 6,
// 255 and 256 must pass.
INSTANTIATE_TEST_SUITE_P(Levels, LevelTest,
                         ::testing::Values(LevelCase{0, {0}}, LevelCase{3, {0, 1, 2, 3}},
                                           LevelCase{5, {0, 1, 2, 3, 4, 5}},
                                           LevelCase{261, {0, 1, 2, 3, 4, 5, 6, 255, 256, 261}}),
                         [](const ::testing::TestParamInfo<LevelCase>& i)
                         { return "current" + std::to_string(i.param.current); });

TEST_F(EntryPoints, LevelIsStoredInItsLowByteAndShownByName)
{
    // The logger's level must be at least 261, or the first call would be filtered before its
    // stored level could be seen.
    Open(300, TAVRO_OPT_LEVEL_COLUMN);
    Tavro_LogRawStrA(obj, 261, "five");
    Tavro_LogRawStrA(obj, 2, "two");
    auto got = CloseAndCollect();
    ASSERT_EQ(2u, got.size());
    // 261 is 0x105, whose low byte is 5. The filter uses the full value, the record just this
    // byte.
    EXPECT_EQ(5u, got[0].level);
    // The level name is padded to eleven characters, so the texts of all records start in the same
    // column.
    EXPECT_EQ("[5 - Verbose    ] five\r\n", got[0].text);
    EXPECT_EQ("[2 - Warning    ] two\r\n", got[1].text);
}

TEST_F(EntryPoints, CallbackGetsModuleTimeKindAndDirection)
{
    Open(5, TAVRO_OPT_TIME_COLUMN | TAVRO_OPT_MODULE_COLUMN);
    SYSTEMTIME before;
    GetLocalTime(&before);
    obj->LogRawStrA(3, "text", "NET");
    // This call takes no module, so the record must carry the logger's own, which the test expects
    // to be TEST.
    Tavro_LogRawStrA(obj, 3, "default module");
    const unsigned char bytes[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    // A buffer call differs from a text call in its kind, 1 instead of 0, and is the one call here
    // that sets a direction.
    obj->LogBufData(4, bytes, 4, TAVRO_DIR_OUT, nullptr, "IO");
    auto got = CloseAndCollect();
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ("NET", got[0].module);
    EXPECT_EQ("TEST", got[1].module);
    EXPECT_EQ(0u, got[0].kind);
    EXPECT_EQ(0u, got[0].direction);
    EXPECT_EQ(1u, got[2].kind);
    EXPECT_EQ(2u, got[2].direction);
    char year[8];
    sprintf(year, "%04d-", before.wYear);
    // A find result of 0 means that the time starts with the year, for example "2026-".
    EXPECT_EQ(0u, got[0].time.find(year)) << got[0].time;
    EXPECT_EQ(23u, got[0].time.size()) << got[0].time; // YYYY-MM-DD hh:mm:ss:mmm
    // The text holds the columns and the body, with the module padded to twelve characters; the
    // message holds the body and its line end alone.
    EXPECT_EQ("[" + got[0].time + "][NET         ] text\r\n", got[0].text);
    EXPECT_EQ("text\r\n", got[0].message);
    EXPECT_EQ(0u, got[2].message.find("00000000h: DE AD BE EF")) << got[2].message;
}

TEST_F(EntryPoints, PreciseTimeAddsTheValueToTheTimeString)
{
    // Set before Open, as the options are, so that it applies to the first record.
    Tavro_SetProperty(obj, TAVRO_PROP_PRECISE_TIME, 4, 1);
    // No column is switched on, yet the callback still receives the time string.
    Open(TAVRO_LEVEL_VERBOSE, 0);
    Tavro_LogRawStrA(obj, 1, "x");
    auto got = CloseAndCollect();
    ASSERT_EQ(1u, got.size());
    const std::string& t = got[0].time;
    // Must hold before t[23] is read. The plain time fills the indexes 0 to 22, so the added value
    // begins with its bracket at 23.
    ASSERT_GT(t.size(), 25u);
    EXPECT_EQ('(', t[23]) << t;
    EXPECT_EQ(')', t.back()) << t;
    EXPECT_NE(std::string::npos, t.find('.', 23)) << t;
}

TEST_F(EntryPoints, WideTextIsConvertedToTheAnsiCodePage)
{
    // The expected bytes below hold in code page 1252 alone, so another system setting stops the
    // test here instead of failing it later in a confusing way.
    ASSERT_EQ(1252u, GetACP());
    Open(5, 0);
    Tavro_LogRawStrW(obj, 1, L"Gr\u00F6\u00DFe");
    Tavro_LogRawStrW(obj, 1, L"snow \u2603 man");      // not in code page 1252
    obj->LogFmtStrExW("W", 1, L"%s=%d", L"\u00FC", 5); // %s takes a wide string
    Tavro_LogFmtStrW(obj, 1, L"%d", 7);
    auto got = CloseAndCollect();
    ASSERT_EQ(4u, got.size());
    // The literal is split because a hex escape takes in every hex digit that follows: written in
    // one piece, the e would become part of \xDF.
    EXPECT_EQ("Gr\xF6\xDF"
              "e\r\n",
              got[0].text);
    EXPECT_EQ("snow ? man\r\n", got[1].text);
    EXPECT_EQ("\xFC=5\r\n", got[2].text);
    EXPECT_EQ("W", got[2].module);
    EXPECT_EQ("7\r\n", got[3].text);
}

TEST_F(EntryPoints, FormattedCallsExpandTheirArguments)
{
    Open(5, 0);
    // Of the seven calls in this test three have text after expansion. The other four return 0 and
    // must leave no record, so the indexes below count the kept calls alone.
    EXPECT_EQ(1, Tavro_LogFmtStrA(obj, 5, "%d-%s", 7, "x"));
    EXPECT_EQ(0, Tavro_LogFmtStrA(obj, 5, "%s", ""));
    EXPECT_EQ(0, obj->LogFmtStrA(5, "%s", ""));
    EXPECT_EQ(0, Tavro_LogFmtStrW(obj, 5, L"%s", L""));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length" // the empty format is the case
    EXPECT_EQ(0, Tavro_LogFmtStrA(obj, 5, ""));
#pragma GCC diagnostic pop
    EXPECT_EQ(1, Tavro_LogFmtStrA(obj, 3, "n=%d", 42));
    EXPECT_EQ(1, obj->LogFmtStrExA("FMT", 2, "%s|%05.1f", "a", 2.5));
    auto got = CloseAndCollect();
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ("7-x\r\n", got[0].text);
    EXPECT_EQ("n=42\r\n", got[1].text);
    EXPECT_EQ(3u, got[1].level);
    // %05.1f pads 2.5 with zeros to a width of five, which gives 002.5.
    EXPECT_EQ("a|002.5\r\n", got[2].text);
    EXPECT_EQ("FMT", got[2].module);
}

namespace
{
struct FormattedCase
{
    const char* name;
    // Takes the level as an argument so that one table entry can be run at a passing and at a
    // filtered level.
    std::function<int(ITavro* obj, unsigned level)> call;
    int result; // the same whether the message is kept, filtered into the ring or dropped
};

// The table passes an empty format on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
const FormattedCase kFormatted[] = {
    {"EmptyArgument", [](ITavro* o, unsigned l) { return Tavro_LogFmtStrA(o, l, "%s", ""); }, 0},
    {"EmptyFormat", [](ITavro* o, unsigned l) { return Tavro_LogFmtStrA(o, l, ""); }, 0},
    {"TwoEmptyArguments", [](ITavro* o, unsigned l) { return o->LogFmtStrA(l, "%s%s", "", ""); },
     0},
    {"EmptyArgumentWithModule",
     [](ITavro* o, unsigned l) { return o->LogFmtStrExA("M", l, "%s", ""); }, 0},
    {"WideEmptyArgument", [](ITavro* o, unsigned l) { return Tavro_LogFmtStrW(o, l, L"%s", L""); },
     0},
    {"WideEmptyFormat", [](ITavro* o, unsigned l) { return o->LogFmtStrW(l, L""); }, 0},
    {"WideEmptyArgumentWithModule",
     [](ITavro* o, unsigned l) { return o->LogFmtStrExW("M", l, L"%s", L""); }, 0},
    {"Number", [](ITavro* o, unsigned l) { return Tavro_LogFmtStrA(o, l, "%d", 5); }, 1},
    {"NoConversion", [](ITavro* o, unsigned l) { return o->LogFmtStrA(l, "plain"); }, 1},
    {"PercentSign", [](ITavro* o, unsigned l) { return o->LogFmtStrExA("M", l, "%%"); }, 1},
    {"WideNumber", [](ITavro* o, unsigned l) { return Tavro_LogFmtStrW(o, l, L"%d", 5); }, 1},
    {"WideNoConversion", [](ITavro* o, unsigned l) { return o->LogFmtStrExW("M", l, L"w"); }, 1},
};
#pragma GCC diagnostic pop

class Formatted : public CapturingLogger, public ::testing::WithParamInterface<FormattedCase>
{
};
} // namespace

// A formatted call's result tells whether its expansion holds text, whatever
// the level makes of the message: the same when it is passed, kept by the
// ring or dropped unexpanded for want of a ring.
TEST_P(Formatted, ResultDoesNotDependOnTheLevelOrTheRing)
{
    // The three fates a message can have. Level 1 passes a logger at level 1; level 3 is filtered,
    // and backTrace decides whether a ring keeps it.
    struct State
    {
        const char* name;
        unsigned level;     // of the call; the logger's is 1
        unsigned backTrace; // a ring at level 1
    } states[] = {{"passed", 1, 1}, {"kept by the ring", 3, 1}, {"dropped", 3, 0}};
    for (const State& state : states)
    {
        TavroOpenParams p = CallbackParams(TAVRO_LEVEL_ERROR);
        p.backTrace = state.backTrace;
        // The logger is opened anew for each state, since the ring setting is handed over in the
        // open parameters.
        ASSERT_EQ(1, Tavro_Open(obj, &p));
        // For example "%%" expands to one percent sign and must give 1, while "%s" with an empty
        // string must give 0, in all three states.
        EXPECT_EQ(GetParam().result, GetParam().call(obj, state.level)) << state.name;
        Tavro_Close(obj, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, Formatted, ::testing::ValuesIn(kFormatted),
                         [](const ::testing::TestParamInfo<FormattedCase>& i)
                         { return std::string(i.param.name); });

TEST_F(EntryPoints, LongFormattedMessagesAreLoggedWhole)
{
    Open(5, 0);
    // Sizes far beyond a usual fixed buffer, in falling and rising order, so that a buffer kept
    // between calls would have to grow and be used again.
    const std::string big(20000, 'y'), mid(10000, 'z');
    EXPECT_EQ(1, Tavro_LogFmtStrA(obj, 1, "%s", big.c_str()));
    EXPECT_EQ(1, obj->LogFmtStrA(1, "%s", mid.c_str()));
    // A short message after a long one shows that nothing of the earlier text stays behind it.
    EXPECT_EQ(1, obj->LogFmtStrA(1, "%s", "short after long"));
    // The exclamation mark is the last character of 20001, so a message cut by even one character
    // fails the comparison.
    EXPECT_EQ(1, obj->LogFmtStrA(1, "%s!", big.c_str()));
    auto got = CloseAndCollect();
    ASSERT_EQ(4u, got.size());
    EXPECT_EQ(big + "\r\n", got[0].text);
    EXPECT_EQ(mid + "\r\n", got[1].text);
    EXPECT_EQ("short after long\r\n", got[2].text);
    EXPECT_EQ(big + "!\r\n", got[3].text);
}

TEST_F(EntryPoints, BufferMessagesCarryLengthTotalAndDirection)
{
    Open(5, 0);
    // Nineteen characters and the terminator fill the array exactly.
    const char bytes[20] = "0123456789ABCDEFGHI";
    const int total = 4096;
    EXPECT_EQ(1, Tavro_LogBufData(obj, 4, bytes, 0, 0, nullptr));
    // A null buffer is refused when a length comes with it, but accepted with length 0, as the
    // next call shows.
    EXPECT_EQ(0, Tavro_LogBufData(obj, 4, nullptr, 16, 0, nullptr));
    EXPECT_EQ(1, Tavro_LogBufData(obj, 4, nullptr, 0, 0, nullptr));
    EXPECT_EQ(1, Tavro_LogBufData(obj, 4, bytes, 3, TAVRO_DIR_IN, &total));
    // 0xFFFFFFF0 lies 16 below 2^32, so adding 16 or more to it in 32 bits starts again from zero.
    // The call must be refused before any such sum is used as a size.
    EXPECT_EQ(0, Tavro_LogBufData(obj, 4, bytes, 0xFFFFFFF0u, 0, nullptr)); // would wrap
    auto got = CloseAndCollect();
    // Two of the five calls were refused, so index 2 is the call with three bytes, a total and a
    // direction.
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ("  0(0x00000000) Bytes\r\n", got[0].text);
    // The line with the byte count belongs to the text; the message holds the dump alone and is
    // empty for a buffer without bytes.
    EXPECT_EQ("", got[0].message);
    EXPECT_EQ("<-- 3(0x00000003)/4096(0x00001000) Bytes\r\n"
              "00000000h: 30 31 32                                        : 012             \r\n",
              got[2].text);
    EXPECT_EQ(1u, got[2].direction);
}

TEST_F(EntryPoints, EveryEntryPointIsRefusedAfterClose)
{
    // Opened and closed first, so the refusals below come from the closed state and not from a
    // logger that never ran.
    Open(5);
    Tavro_Close(obj, 0);
    const char b = 1;
    EXPECT_EQ(0, Tavro_LogRawStrA(obj, 1, "a"));
    EXPECT_EQ(0, Tavro_LogRawStrW(obj, 1, L"a"));
    EXPECT_EQ(0, Tavro_LogFmtStrA(obj, 1, "%d", 1));
    EXPECT_EQ(0, Tavro_LogFmtStrW(obj, 1, L"%d", 1));
    EXPECT_EQ(0, obj->LogFmtStrExA("M", 1, "%d", 1));
    EXPECT_EQ(0, obj->LogFmtStrExW("M", 1, L"%d", 1));
    EXPECT_EQ(0, Tavro_LogBufData(obj, 1, &b, 1, 0, nullptr));
    EXPECT_EQ(0u, capture.Count());
}

// Proves: a logging call leaves the caller's last-error value as it found it,
// on a thread's first call (which makes the thread's block cache) and after,
// for every kind of entry point, passing or filtered: a host may log between a
// failed call and its GetLastError.
TEST_F(EntryPoints, EveryEntryPointLeavesTheCallersLastErrorAlone)
{
    // Level 3 lets all calls through except the one at level 4, which covers the filtered path.
    Open(3);
    const char b[3] = {1, 2, 3};
    const std::vector<std::function<int()>> calls = {
        [&] { return Tavro_LogRawStrA(obj, 1, "a"); },
        [&] { return Tavro_LogRawStrW(obj, 2, L"w"); },
        [&] { return Tavro_LogFmtStrA(obj, 3, "%d", 1); },
        [&] { return obj->LogFmtStrExW("M", 3, L"%d", 2); },
        [&] { return Tavro_LogBufData(obj, 1, b, sizeof b, 1, nullptr); },
        [&] { return Tavro_LogRawStrA(obj, 4, "filtered"); },
        [&] { return Tavro_LogRawStrA(obj, 1, std::string(5000, 'x').c_str()); }};
    std::vector<size_t> changed;
    // A new thread is needed for its first logging call to happen inside the loop; the later
    // rounds then run with the cache in place.
    std::thread(
        [&]
        {
            for (int round = 0; round < 3; ++round)
                for (size_t i = 0; i < calls.size(); ++i)
                {
                    // Set again before each call, so a change is charged to the call that made it.
                    SetLastError(ERROR_FILE_NOT_FOUND);
                    EXPECT_EQ(1, calls[i]());
                    if (GetLastError() != ERROR_FILE_NOT_FOUND)
                        changed.push_back(i);
                }
        })
        .join();
    // The streamed part is evaluated on failure alone, so changed[0] is not read while the vector
    // is empty.
    EXPECT_TRUE(changed.empty()) << "call " << changed[0] << " changed the last error";
    // One of the seven calls is filtered, so three rounds deliver 3 * 6 = 18 records.
    EXPECT_EQ(3 * (calls.size() - 1), CloseAndCollect().size());
}

TEST_F(EntryPoints, ManyThreadsEachDeliveredOnceInOrder)
{
    Open(5, 0);
    const int kThreads = 8, kEach = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [this, t]
            {
                for (int i = 0; i < kEach; ++i)
                {
                    // The three kinds of call share one count per thread, so the check also covers
                    // the order between narrow and wide calls.
                    switch (i % 3)
                    {
                        case 0:
                            obj->LogFmtStrA(3, "%d %d", t, i);
                            break;
                        case 1:
                            obj->LogFmtStrW(3, L"%d %d", t, i);
                            break;
                        default:
                            Tavro_LogFmtStrA(obj, 3, "%d %d", t, i);
                    }
                }
            });
    for (auto& t : threads)
        t.join();
    auto got = CloseAndCollect();
    ASSERT_EQ(size_t(kThreads * kEach), got.size());
    // Holds the number expected next from each thread. Records of different threads may mix
    // freely, but within one thread the numbers must run 0, 1, 2 without a gap or a repeat.
    std::vector<int> next(kThreads, 0);
    for (const Delivered& d : got)
    {
        int t = -1, i = -1;
        ASSERT_EQ(2, sscanf(d.message.c_str(), "%d %d", &t, &i));
        ASSERT_EQ(next[t]++, i);
    }
}

TEST_F(EntryPoints, RecordsCarryTheOpeningThreadNotTheLoggingOne)
{
    Open(5, TAVRO_OPT_THREAD_COLUMN);
    char opener[16];
    // The column shows the id padded with zeros to eight digits. It is taken here, on the thread
    // that opened the logger, not on the one that logs.
    sprintf(opener, "[%08lu]", GetCurrentThreadId());
    std::thread([this] { Tavro_LogRawStrA(obj, 1, "other thread"); }).join();
    auto got = CloseAndCollect();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(std::string(opener) + " other thread\r\n", got[0].text);
}

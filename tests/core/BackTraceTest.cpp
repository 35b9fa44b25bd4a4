// The back-trace ring: filtered messages kept at level 1 and written before
// the next error.
#include "TavroTestSupport.h"
#include <atomic>
#include <functional>
#include <thread>

using namespace tavro_test;

namespace
{
// Drives one logger from open through filtered messages and an error to close, then compares what
// the callback captured, and in one test the log file, with the expected order. The fixture shows
// the level column alone, so a text gives away which message it is and at what level it was
// logged. The tests vary the entry point that logs the error, the ring size, the open level, and a
// close or level change in between. Results are read after Tavro_Close. The last test logs from
// several threads while another keeps switching the level.
class BackTrace : public CapturingLogger
{
protected:
    // Options and ring size are set before Tavro_Open. A ringSize of 0, a backTrace of 0 or a
    // level of 2 each gives a logger that keeps no filtered messages. The ASSERT at the end leaves
    // this method only, so the calling test runs on after a failed open.
    void Open(unsigned ringSize = 3, unsigned backTrace = 1, unsigned level = 1,
              const std::wstring& file = std::wstring())
    {
        Tavro_SetProperty(obj, TAVRO_PROP_OPTIONS, 4, TAVRO_OPT_LEVEL_COLUMN);
        Tavro_SetProperty(obj, TAVRO_PROP_RING_SIZE, 4, ringSize);
        TavroOpenParams p = CallbackParams(level);
        p.backTrace = backTrace;
        if (!file.empty())
        {
            p.fileOutput = 1;
            wcscpy(p.logPath, file.c_str());
        }
        ASSERT_EQ(1, Tavro_Open(obj, &p));
    }
    // Five messages at the levels 2 to 5 and 2, all turned away at level 1.
    void LogFiveFiltered()
    {
        const char* names[] = {"A", "B", "C", "D", "E"};
        for (int i = 0; i < 5; ++i)
        {
            // A to E get the levels 2, 3, 4, 5 and 2. A ring of three therefore holds C, D and E
            // afterwards, D and E having pushed out A and B. The call returns 1 although the
            // message is filtered.
            EXPECT_EQ(1, Tavro_LogRawStrA(obj, 2 + i % 4, names[i]));
        }
    }
    // Closes the logger before it reads the capture, so a test can log nothing more after this
    // call without a new Open.
    std::vector<std::string> Texts()
    {
        Tavro_Close(obj, 0);
        std::vector<std::string> out;
        // The last two characters are the CR LF that ends each delivered text.
        for (const Delivered& d : capture.Items())
            out.push_back(d.text.substr(0, d.text.size() - 2));
        return out;
    }
};
} // namespace

TEST_F(BackTrace, ErrorIsPrecededByTheLatestFilteredMessagesOldestFirst)
{
    CTestDir dir;
    const std::wstring path = dir / L"trace.log";
    Open(3, 1, 1, path);
    LogFiveFiltered();
    EXPECT_EQ(1, Tavro_LogRawStrA(obj, 1, "X"));
    EXPECT_EQ(1, Tavro_LogRawStrA(obj, 1, "Y")); // the ring is empty again
    std::vector<std::string> want = {"[4 - Data       ] C", "[5 - Verbose    ] D",
                                     "[2 - Warning    ] E", "[1 - Error      ] X",
                                     "[1 - Error      ] Y"};
    EXPECT_EQ(want, Texts());
    std::string file;
    for (const std::string& line : want)
        file += line + "\r\n";
    EXPECT_EQ(file, ReadWholeFile(path));
}

namespace
{
struct ErrorEntry
{
    const char* name;
    std::function<int(ITavro* obj)> logError; // logs one error, "X" or the byte 'X'
};

// The first five entries go through the exported functions, the others through the object's own
// methods, which also take a module name. An entry point that logs errors without flushing the
// ring first would fail under its own name.
const ErrorEntry kErrorEntries[] = {
    {"ExportRawA", [](ITavro* o) { return Tavro_LogRawStrA(o, 1, "X"); }},
    {"ExportRawW", [](ITavro* o) { return Tavro_LogRawStrW(o, 1, L"X"); }},
    {"ExportFmtA", [](ITavro* o) { return Tavro_LogFmtStrA(o, 1, "%s", "X"); }},
    {"ExportFmtW", [](ITavro* o) { return Tavro_LogFmtStrW(o, 1, L"%s", L"X"); }},
    {"ExportBuf", [](ITavro* o) { return Tavro_LogBufData(o, 1, "X", 1, 0, nullptr); }},
    {"RawA", [](ITavro* o) { return o->LogRawStrA(1, "X", "M"); }},
    {"RawW", [](ITavro* o) { return o->LogRawStrW(1, L"X", "M"); }},
    {"FmtA", [](ITavro* o) { return o->LogFmtStrA(1, "%s", "X"); }},
    {"FmtExA", [](ITavro* o) { return o->LogFmtStrExA("M", 1, "%s", "X"); }},
    {"FmtW", [](ITavro* o) { return o->LogFmtStrW(1, L"%s", L"X"); }},
    {"FmtExW", [](ITavro* o) { return o->LogFmtStrExW("M", 1, L"%s", L"X"); }},
    {"Buf", [](ITavro* o) { return o->LogBufData(1, "X", 1, 0, nullptr, "M"); }},
};

// The fixture base already brings in the test class, so the parameter comes through
// WithParamInterface; TestWithParam would add a second test base.
class ErrorFlush : public BackTrace, public ::testing::WithParamInterface<ErrorEntry>
{
};
} // namespace

TEST_P(ErrorFlush, TheRingComesOutOldestFirstAheadOfTheError)
{
    Open(3);
    LogFiveFiltered();
    ASSERT_EQ(1, GetParam().logError(obj));
    EXPECT_EQ(1, Tavro_LogRawStrA(obj, 1, "Y")); // the ring is empty again
    Tavro_Close(obj, 0);
    const std::vector<Delivered> got = capture.Items();
    ASSERT_EQ(5u, got.size());
    EXPECT_EQ("[4 - Data       ] C\r\n", got[0].text);
    EXPECT_EQ("[5 - Verbose    ] D\r\n", got[1].text);
    EXPECT_EQ("[2 - Warning    ] E\r\n", got[2].text);
    EXPECT_EQ(1u, got[3].level);
    // A data entry is delivered as a formatted dump and not as the bare byte, so the check that
    // fits all entries looks for the X anywhere in the message.
    EXPECT_NE(std::string::npos, got[3].message.find('X')) << got[3].message;
    EXPECT_EQ("[1 - Error      ] Y\r\n", got[4].text);
}

// The entry's name becomes the test's suffix, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(EntryPoints, ErrorFlush, ::testing::ValuesIn(kErrorEntries),
                         [](const ::testing::TestParamInfo<ErrorEntry>& i)
                         { return std::string(i.param.name); });

TEST_F(BackTrace, CloseDropsTheRingSoNothingFromBeforeComesBack)
{
    for (int mode : {0, 1})
    {
        SCOPED_TRACE(mode);
        Open(3);
        Tavro_LogRawStrA(obj, 3, "before close");
        ASSERT_EQ(1, Tavro_Close(obj, mode));
        // The capture keeps its items across both rounds of the loop, so each round counts from
        // here: exactly two more may arrive after the second Open, and "before close" must not be
        // among them.
        const size_t before = capture.Count();
        Open(3);
        Tavro_LogRawStrA(obj, 3, "after open");
        Tavro_LogRawStrA(obj, 1, "error");
        Tavro_Close(obj, 0);
        const std::vector<Delivered> got = capture.Items();
        ASSERT_EQ(before + 2, got.size());
        EXPECT_EQ("after open\r\n", got[before].message);
        EXPECT_EQ("error\r\n", got[before + 1].message);
    }
}

TEST_F(BackTrace, FlushedEntriesKeepTheirPushTimeAndModule)
{
    Open(3);
    obj->LogRawStrA(3, "early", "FOURTEENCHARSS");
    // Without the pause both messages could carry the same time, and the strict comparison below
    // would fail. An entry stamped at the flush instead of at its push would also show up there.
    Sleep(30);
    Tavro_LogRawStrA(obj, 1, "error");
    Tavro_Close(obj, 0);
    auto got = capture.Items();
    ASSERT_EQ(2u, got.size());
    // The module name has 14 characters and comes back cut to its first 11.
    EXPECT_EQ("FOURTEENCHA", got[0].module);
    EXPECT_LT(got[0].time, got[1].time);
}

TEST_F(BackTrace, LevelZeroNeverFlushes)
{
    Open(3);
    Tavro_LogRawStrA(obj, 3, "kept");
    Tavro_LogRawStrA(obj, 0, "none");
    Tavro_LogRawStrA(obj, 1, "error");
    // Level 0 passes the filter and is delivered at once, ahead of the older "kept", which stays
    // in the ring until the real error arrives.
    std::vector<std::string> want = {"[0 - None       ] none", "[3 - Information] kept",
                                     "[1 - Error      ] error"};
    EXPECT_EQ(want, Texts());
}

TEST_F(BackTrace, WithoutRingFilteredMessagesAreDroppedButAccepted)
{
    Open(3, 0);
    EXPECT_EQ(1, Tavro_LogRawStrA(obj, 3, "dropped"));
    EXPECT_EQ(1, Tavro_LogRawStrW(obj, 3, L"dropped"));
    EXPECT_EQ(1, Tavro_LogBufData(obj, 4, "x", 1, 0, nullptr));
    Tavro_LogRawStrA(obj, 1, "error");
    EXPECT_EQ(std::vector<std::string>{"[1 - Error      ] error"}, Texts());
}

TEST_F(BackTrace, RingSizeZeroMakesNoRing)
{
    Open(0);
    EXPECT_EQ(1, Tavro_LogRawStrA(obj, 3, "dropped"));
    Tavro_LogRawStrA(obj, 1, "error");
    EXPECT_EQ(std::vector<std::string>{"[1 - Error      ] error"}, Texts());
}

// The message at level 3 is above level 2 and is filtered, but the error brings nothing back: with
// this open level, asking for a back trace has no effect.
TEST_F(BackTrace, OpenAtLevelTwoMakesNoRing)
{
    Open(3, 1, 2);
    Tavro_LogRawStrA(obj, 3, "dropped");
    Tavro_LogRawStrA(obj, 1, "error");
    EXPECT_EQ(std::vector<std::string>{"[1 - Error      ] error"}, Texts());
}

TEST_F(BackTrace, WideAndDataEntriesAreKept)
{
    Open(4);
    Tavro_LogRawStrW(obj, 3, L"w\u00E4");
    const int total = 99;
    Tavro_LogBufData(obj, 4, "ab", 2, TAVRO_DIR_OUT, &total);
    Tavro_LogBufData(obj, 4, "cd", 2, TAVRO_DIR_IN, nullptr);
    Tavro_LogBufData(obj, 4, nullptr, 2, 0, nullptr); // stores nothing
    Tavro_LogRawStrA(obj, 1, "error");
    auto got = Texts();
    // Three kept entries and the error. The ring has room for four, so a stored null entry would
    // make this five.
    ASSERT_EQ(4u, got.size());
    EXPECT_EQ("[3 - Information] w\xE4", got[0]);
    // Only the start is compared, as the dump of the bytes follows. The direction picks the arrow,
    // and the total, 99 or 0x63, appears only where a pointer to it was given.
    EXPECT_EQ(0u, got[1].find("[4 - Data       ] --> 2(0x00000002)/99(0x00000063) Bytes"))
        << got[1];
    EXPECT_EQ(0u, got[2].find("[4 - Data       ] <-- 2(0x00000002) Bytes")) << got[2];
}

TEST_F(BackTrace, LevelChangesDiscardAndRecreateTheRing)
{
    Open(3);
    Tavro_LogRawStrA(obj, 3, "discarded");
    // Raising the level to 3 throws the ring's content away, and going back to 1 starts an empty
    // one, so "discarded" does not come out with the later error.
    Tavro_SetProperty(obj, TAVRO_PROP_LEVEL, 4, 3);
    Tavro_SetProperty(obj, TAVRO_PROP_LEVEL, 4, 1);
    Tavro_LogRawStrA(obj, 3, "kept");
    Tavro_LogRawStrA(obj, 1, "error");
    std::vector<std::string> want = {"[3 - Information] kept", "[1 - Error      ] error"};
    EXPECT_EQ(want, Texts());
}

TEST_F(BackTrace, LevelTogglingUnderLoadDeliversEveryErrorOnce)
{
    Open(8);
    std::atomic<bool> stop(false);
    const int kThreads = 4, kErrors = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                char text[32];
                for (int i = 0; i < kErrors; ++i)
                {
                    // Depending on the level at that moment, this line is delivered directly or
                    // goes to the ring, so the test makes no claim about the filtered messages.
                    Tavro_LogRawStrA(obj, 3, "filtered");
                    Tavro_LogRawStrW(obj, 4, L"filtered wide");
                    sprintf(text, "E %d %d", t, i);
                    ASSERT_EQ(1, Tavro_LogRawStrA(obj, 1, text));
                }
            });
    std::thread toggler(
        [&]
        {
            while (!stop.load())
            {
                Tavro_SetProperty(obj, TAVRO_PROP_LEVEL, 4, 3);
                Tavro_SetProperty(obj, TAVRO_PROP_LEVEL, 4, 1);
            }
        });
    for (auto& t : threads)
        t.join();
    // The toggler stops only after the logging threads have ended, so the level keeps changing
    // under the whole load. Both joins come before the close.
    stop = true;
    toggler.join();
    Tavro_Close(obj, 0);
    std::vector<int> next(kThreads, 0);
    for (const Delivered& d : capture.Items())
    {
        int t, i;
        if (sscanf(d.message.c_str(), "E %d %d", &t, &i) == 2)
        {
            // Each thread's errors must arrive as 0, 1, 2 and so on. A lost, doubled or reordered
            // one breaks the sequence here; errors missing at the end show in the count below.
            ASSERT_EQ(next[t]++, i);
        }
    }
    for (int t = 0; t < kThreads; ++t)
    {
        EXPECT_EQ(kErrors, next[t]);
    }
}

// TavroLogger.hpp over the real Tavro.dll: the owning type closes and frees
// its logger, moves hand it over, the macros format and add file and line.
#include "TavroLogger.hpp"
#include "TavroTestSupport.h"
#include <string>
#include <utility>

using namespace tavro_test;

namespace
{
// A file logger without columns, so that each message is a bare line.
tavro::Logger OpenFileLogger(const std::wstring& path)
{
    tavro::Logger log;
    log.SetProperty(TAVRO_PROP_OPTIONS, 0);
    EXPECT_TRUE(log.Open(tavro::OpenParams("WRAP", TAVRO_LEVEL_DATA, path.c_str())));
    return log;
}
} // namespace

TEST(TavroLogger, DestructorDeliversEveryMessageAndEndsTheWorker)
{
    CTestDir dir;
    const std::wstring path = dir / L"wrapper.log";
    const long before = ThreadCount();
    int line = 0;
    {
        tavro::Logger log = OpenFileLogger(path);
        ASSERT_TRUE(log.IsOpen());
        EXPECT_EQ(TAVRO_LEVEL_DATA, log.Level());
        EXPECT_EQ(before + 1, ThreadCountSettledAt(before + 1));
        const unsigned char bytes[] = {0x30, 0x31, 0x32};
        EXPECT_TRUE(log.Log(TAVRO_LEVEL_INFORMATION, "raw 100% as it is"));
        EXPECT_TRUE(log.Log(TAVRO_LEVEL_WARNING, L"wide G\u00FC"));
        EXPECT_EQ(1, TAVRO_LOGF(log, TAVRO_LEVEL_ERROR, "n=%d %s", 42, "x"));
        EXPECT_EQ(1, TAVRO_LOGF_W(log, TAVRO_LEVEL_ERROR, L"w=%s", L"y"));
        line = __LINE__ + 1; // the line of the next call
        EXPECT_EQ(1, TAVRO_LOG_ERROR(log, "here %d", 7));
        EXPECT_EQ(1, TAVRO_LOG_VERBOSE(log, "above the level")); // filtered: handled, not written
        EXPECT_TRUE(log.Dump(TAVRO_LEVEL_DATA, bytes, sizeof bytes, TAVRO_DIR_OUT, 300));
        // At level 1 the back-trace ring keeps what is turned away and
        // writes it before the next error.
        EXPECT_TRUE(log.SetLevel(TAVRO_LEVEL_ERROR));
        EXPECT_TRUE(log.Log(TAVRO_LEVEL_WARNING, "kept by the ring"));
        EXPECT_TRUE(log.Log(TAVRO_LEVEL_ERROR, "last"));
    } // no Close: the destructor delivers what is queued
    EXPECT_EQ(before, ThreadCountSettledAt(before));
    const std::string expected =
        std::string("raw 100% as it is\r\n"
                    "wide G\xFC\r\n"
                    "n=42 x\r\n"
                    "w=y\r\n") +
        __FILE__ + "(" + std::to_string(line) + "): here 7\r\n" +
        "--> 3(0x00000003)/300(0x0000012c) Bytes\r\n"
        "00000000h: 30 31 32                                        : 012             \r\n"
        "kept by the ring\r\n"
        "last\r\n";
    EXPECT_EQ(expected, ReadWholeFile(path));
}

TEST(TavroLogger, MovesHandTheLoggerOverAndAssignmentFreesTheOneItHeld)
{
    CTestDir dir;
    const long before = ThreadCount();
    tavro::Logger a = OpenFileLogger(dir / L"a.log");
    tavro::Logger b = OpenFileLogger(dir / L"b.log");
    ITavro* const bObj = b.Get();
    a.Log(TAVRO_LEVEL_ERROR, "a1");
    b.Log(TAVRO_LEVEL_ERROR, "b1");
    EXPECT_EQ(before + 2, ThreadCount());

    a = std::move(b); // a's first logger is closed and freed here
    EXPECT_EQ(before + 1, ThreadCountSettledAt(before + 1));
    EXPECT_EQ("a1\r\n", ReadWholeFile(dir / L"a.log"));
    EXPECT_EQ(bObj, a.Get());
    EXPECT_TRUE(a.Log(TAVRO_LEVEL_ERROR, "b2"));

    // Moved from: empty, every call refused, nothing breaks.
    EXPECT_FALSE(b);
    EXPECT_EQ(nullptr, b.Get());
    EXPECT_FALSE(b.Log(TAVRO_LEVEL_ERROR, "lost"));
    EXPECT_EQ(0, TAVRO_LOGF(b, TAVRO_LEVEL_ERROR, "%s", "lost"));
    EXPECT_FALSE(b.IsOpen());
    EXPECT_FALSE(b.Close());
    EXPECT_FALSE(b.Open(tavro::OpenParams("X", 1)));

    tavro::Logger c(std::move(a));
    EXPECT_FALSE(a);
    ASSERT_TRUE(c.Close());
    EXPECT_EQ(before, ThreadCountSettledAt(before));
    EXPECT_EQ("b1\r\nb2\r\n", ReadWholeFile(dir / L"b.log"));

    // Detach gives the logger up unclosed: the caller frees it.
    ITavro* raw = c.Detach();
    EXPECT_FALSE(c);
    Tavro_FreeObject(raw);
}

TEST(TavroLogger, OpenParamsCutTheModuleAndThePathToTheirFields)
{
    const std::wstring longPath(300, L'p');
    tavro::OpenParams p("MODULE-NAME-TOO-LONG", TAVRO_LEVEL_WARNING, longPath.c_str());
    EXPECT_EQ(TAVRO_OPEN_PARAMS_SIZE, p.size);
    EXPECT_STREQ("MODULE-NAME", p.module);
    EXPECT_EQ(TAVRO_LEVEL_WARNING, p.level);
    EXPECT_EQ(1u, p.backTrace);
    EXPECT_EQ(1u, p.fileOutput);
    EXPECT_EQ(std::wstring(259, L'p'), std::wstring(p.logPath));
    EXPECT_EQ(TAVRO_NO_SIZE_LIMIT, p.sizeLimitMiB);
    tavro::OpenParams noFile("M", TAVRO_LEVEL_ERROR);
    EXPECT_EQ(0u, noFile.fileOutput);
    EXPECT_EQ(L'\0', noFile.logPath[0]);
}

// A file logger that shows only the module column.
tavro::Logger OpenModuleLogger(const std::wstring& path)
{
    tavro::Logger log;
    log.SetProperty(TAVRO_PROP_OPTIONS, TAVRO_OPT_MODULE_COLUMN);
    EXPECT_TRUE(log.Open(tavro::OpenParams("WRAP", TAVRO_LEVEL_DATA, path.c_str())));
    return log;
}

// Every module-carrying call, through the C exports and the wrapper: each
// line names its own module (cut to 11 characters; null: the default), and
// Flush has handed every line to the file while the logger is still open.
TEST(TavroLogger, ModuleFormsNameTheMessagesModuleAndFlushWritesThemOut)
{
    CTestDir dir;
    const std::wstring path = dir / L"modules.log";
    tavro::Logger log = OpenModuleLogger(path);
    ITavro* const obj = log.Get();
    const unsigned char bytes[] = {0x41, 0x42};
    EXPECT_EQ(1, Tavro_LogRawStrExA(obj, "NET", TAVRO_LEVEL_INFORMATION, "raw a"));
    EXPECT_EQ(1, Tavro_LogRawStrExW(obj, "WIDE", TAVRO_LEVEL_INFORMATION, L"raw w\u00FC"));
    EXPECT_EQ(1, Tavro_LogFmtStrExA(obj, "FMT", TAVRO_LEVEL_INFORMATION, "n=%d", 5));
    EXPECT_EQ(1, Tavro_LogFmtStrExW(obj, "FMTW", TAVRO_LEVEL_INFORMATION, L"s=%s", L"x"));
    const int total = 10;
    EXPECT_EQ(1, Tavro_LogBufDataEx(obj, "BUF", TAVRO_LEVEL_DATA, bytes, 2, TAVRO_DIR_IN, &total));
    EXPECT_EQ(1, Tavro_LogRawStrExA(obj, nullptr, TAVRO_LEVEL_INFORMATION, "default"));
    EXPECT_EQ(1, Tavro_LogRawStrExA(obj, "MODULE-NAME-TOO-LONG", TAVRO_LEVEL_ERROR, "cut"));
    EXPECT_EQ(1, Tavro_LogRawStrExA(obj, "NET", TAVRO_LEVEL_VERBOSE, "above the level"));
    EXPECT_TRUE(log.Log("CPP", TAVRO_LEVEL_INFORMATION, "narrow"));
    EXPECT_TRUE(log.Log("CPPW", TAVRO_LEVEL_INFORMATION, L"wide"));
    EXPECT_TRUE(log.Dump("DUMP", TAVRO_LEVEL_DATA, bytes, 1, TAVRO_DIR_OUT));
    EXPECT_EQ(1, TAVRO_LOGF_MODULE(log, "MAC", TAVRO_LEVEL_WARNING, "%s-%d", "m", 1));
    EXPECT_EQ(1, TAVRO_LOGF_MODULE_W(log, "MACW", TAVRO_LEVEL_WARNING, L"%s", L"w"));
    ASSERT_TRUE(log.Flush(10000));
    EXPECT_EQ("[NET         ] raw a\r\n"
              "[WIDE        ] raw w\xFC\r\n"
              "[FMT         ] n=5\r\n"
              "[FMTW        ] s=x\r\n"
              "[BUF         ] <-- 2(0x00000002)/10(0x0000000a) Bytes\r\n"
              "00000000h: 41 42                                           : AB              \r\n"
              "[WRAP        ] default\r\n"
              "[MODULE-NAME ] cut\r\n"
              "[CPP         ] narrow\r\n"
              "[CPPW        ] wide\r\n"
              "[DUMP        ] --> 1(0x00000001) Bytes\r\n"
              "00000000h: 41                                              : A               \r\n"
              "[MAC         ] m-1\r\n"
              "[MACW        ] w\r\n",
              ReadWholeFile(path));
    EXPECT_TRUE(log.IsOpen());
    ASSERT_TRUE(log.Close());
    EXPECT_FALSE(log.Flush(100)); // closed
    tavro::Logger empty(nullptr);
    EXPECT_FALSE(empty.Flush(100));
    EXPECT_FALSE(empty.Log("M", TAVRO_LEVEL_ERROR, "x"));
}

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
        EXPECT_EQ(before + 1, ThreadCount());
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
    EXPECT_EQ(before, ThreadCount());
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
    EXPECT_EQ(before + 1, ThreadCount());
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
    EXPECT_EQ(before, ThreadCount());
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

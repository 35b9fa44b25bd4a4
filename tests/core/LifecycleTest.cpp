// Creating, configuring, opening and closing loggers through the exports.
#include "TavroTestSupport.h"
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

using namespace tavro_test;

namespace
{
// Fixture that gives each test a fresh, unopened logger and a Capture that records what the
// callback receives. TearDown frees the logger before the members are destroyed, so a test may end
// with the logger still open and its callback still has a live Capture to write to.
class Logger : public ::testing::Test
{
protected:
    void SetUp() override
    {
        obj = Tavro_CreateObject();
        ASSERT_NE(nullptr, obj);
    }
    void TearDown() override { Tavro_FreeObject(obj); }
    // The callback has to be set before Open, because Open decides which sinks it starts. A failed
    // ASSERT in here only leaves this helper, not the test that called it.
    void OpenWithCallback(unsigned level = TAVRO_LEVEL_VERBOSE)
    {
        TavroCallbackInfo info = capture.Info();
        Tavro_SetCallBack(obj, &info);
        TavroOpenParams p = CallbackParams(level);
        ASSERT_EQ(1, Tavro_Open(obj, &p));
    }
    unsigned Get(unsigned id)
    {
        // Preset to a marker, so that a getter which returns 1 without writing v fails the
        // caller's comparison instead of matching a zero by luck.
        unsigned v = 0xDEADBEEF;
        EXPECT_EQ(1, Tavro_GetProperty(obj, id, 4, &v));
        return v;
    }
    ITavro* obj = nullptr;
    Capture capture;
};
} // namespace

TEST_F(Logger, DefaultsWithoutConfigurationFile)
{
    EXPECT_EQ(TAVRO_OPT_FILE_ACTIVE | TAVRO_OPT_TIME_COLUMN, Get(TAVRO_PROP_OPTIONS));
    EXPECT_EQ(4u, Get(TAVRO_PROP_CACHE_SIZE));
    EXPECT_EQ(1u, Get(TAVRO_PROP_LEVEL));
    EXPECT_EQ(20u, Get(TAVRO_PROP_RING_SIZE));
    EXPECT_EQ(36888u, Get(TAVRO_PROP_SERVER_PORT));
    EXPECT_EQ(1024u, Get(TAVRO_PROP_MAX_BUF_LINES));
    EXPECT_EQ(0u, Get(TAVRO_PROP_PRECISE_TIME));
    EXPECT_EQ(0u, Get(TAVRO_PROP_IS_OPEN));
    char ip[32];
    ASSERT_EQ(1, Tavro_GetProperty(obj, TAVRO_PROP_SERVER_IP, sizeof ip, ip));
    EXPECT_STREQ("127.0.0.1", ip);
}

TEST_F(Logger, PropertiesRoundTrip)
{
    const unsigned ids[] = {TAVRO_PROP_OPTIONS,       TAVRO_PROP_RING_SIZE,
                            TAVRO_PROP_CACHE_SIZE,    TAVRO_PROP_SERVER_PORT,
                            TAVRO_PROP_MAX_BUF_LINES, TAVRO_PROP_PRECISE_TIME,
                            TAVRO_PROP_LEVEL};
    for (unsigned id : ids)
    {
        // The value differs for each id, so a read that still gave the previous turn's value would
        // fail.
        ASSERT_EQ(1, Tavro_SetProperty(obj, id, 4, 0x1234 + id)) << id;
        EXPECT_EQ(0x1234 + id, Get(id)) << id;
    }
    // The open state and the log path can only be read.
    EXPECT_EQ(0, Tavro_SetProperty(obj, TAVRO_PROP_IS_OPEN, 4, 1));
    EXPECT_EQ(0, Tavro_SetProperty(obj, TAVRO_PROP_LOG_PATH, 4, 1));
}

TEST_F(Logger, ServerAddressIsCutTo15AndReadBackWithinTheGivenSize)
{
    ASSERT_EQ(1, Tavro_SetProperty(obj, TAVRO_PROP_SERVER_IP, 0,
                                   reinterpret_cast<UINT_PTR>("123456789012345678901234")));
    char ip[32];
    ASSERT_EQ(1, Tavro_GetProperty(obj, TAVRO_PROP_SERVER_IP, sizeof ip, ip));
    EXPECT_STREQ("123456789012345", ip);
    char small[8] = "xxxxxxx";
    // The size counts the terminator: 4 gives "123" and a null in small[3], and small[4] must keep
    // its 'x'. Size 0 has no room even for the terminator and is refused.
    ASSERT_EQ(1, Tavro_GetProperty(obj, TAVRO_PROP_SERVER_IP, 4, small));
    EXPECT_STREQ("123", small);
    EXPECT_EQ('x', small[4]);
    EXPECT_EQ(0, Tavro_GetProperty(obj, TAVRO_PROP_SERVER_IP, 0, small));
    EXPECT_EQ(0, Tavro_SetProperty(obj, TAVRO_PROP_SERVER_IP, 0, 0));
}

class UnknownProperty : public ::testing::TestWithParam<unsigned>
{
};

// For an id the logger does not know, both calls return 0 and the getter leaves the caller's
// variable as it was, here 77.
TEST_P(UnknownProperty, IsRefusedAndChangesNothing)
{
    const LoggerPtr<> obj(Tavro_CreateObject());
    unsigned v = 77;
    EXPECT_EQ(0, Tavro_SetProperty(obj.get(), GetParam(), 4, 5));
    EXPECT_EQ(0, Tavro_GetProperty(obj.get(), GetParam(), 4, &v));
    EXPECT_EQ(77u, v);
}

// The generator gives each case a readable name of letters and digits, as GoogleTest requires;
// 0xFFFFFFFF becomes id4294967295.
INSTANTIATE_TEST_SUITE_P(Ids, UnknownProperty, ::testing::Values(0u, 7u, 15u, 20u, 0xFFFFFFFFu),
                         [](const ::testing::TestParamInfo<unsigned>& i)
                         { return "id" + std::to_string(i.param); });

TEST_F(Logger, OpenWithoutAnySinkStartsNothing)
{
    TavroOpenParams p = CallbackParams();
    // With neither a callback nor a file, Open still returns 1. Its result alone does not tell
    // whether messages will be taken; TAVRO_PROP_IS_OPEN does.
    ASSERT_EQ(1, Tavro_Open(obj, &p));
    EXPECT_EQ(0u, Get(TAVRO_PROP_IS_OPEN));
    EXPECT_EQ(0, Tavro_LogRawStrA(obj, 1, "nobody listens"));
    // A callback set now receives nothing until the next Open.
    TavroCallbackInfo info = capture.Info();
    Tavro_SetCallBack(obj, &info);
    EXPECT_EQ(0, Tavro_LogRawStrA(obj, 1, "still nobody"));
    EXPECT_EQ(1, Tavro_Close(obj, 0));
    EXPECT_EQ(0u, capture.Count());
}

TEST_F(Logger, CallbackOnlyStartsTheWorkerAndWritesNoFile)
{
    OpenWithCallback();
    EXPECT_EQ(1u, Get(TAVRO_PROP_IS_OPEN));
    // The file flag is on by default, so it is Open that clears it when no file is asked for.
    EXPECT_EQ(0u, Get(TAVRO_PROP_OPTIONS) & TAVRO_OPT_FILE_ACTIVE);
    EXPECT_EQ(1, Tavro_LogRawStrA(obj, 1, "hello"));
    // Delivery happens on the worker, so the capture may only be checked once the draining Close
    // (second argument 0) has returned.
    Tavro_Close(obj, 0);
    EXPECT_EQ(0u, Get(TAVRO_PROP_IS_OPEN));
    ASSERT_EQ(1u, capture.Count());
    EXPECT_EQ("hello", capture.Messages()[0]);
    EXPECT_EQ(0x5A5Au, capture.user2);
    EXPECT_FALSE(FileExists(ExeDirectory() + L"\\Log\\.log"));
}

TEST_F(Logger, LevelZeroSwitchesTheFileOff)
{
    CTestDir dir;
    TavroCallbackInfo info = capture.Info();
    Tavro_SetCallBack(obj, &info);
    // A message passes when its level is not above the logger's. At level 0 the message of level 0
    // is delivered and the one of level 1 is dropped, yet both calls return 1: filtered counts as
    // handled, not as refused.
    TavroOpenParams p = CallbackParams(0);
    p.fileOutput = 1;
    std::wstring path = dir / L"zero.log";
    wcscpy(p.logPath, path.c_str());
    ASSERT_EQ(1, Tavro_Open(obj, &p));
    EXPECT_EQ(0u, Get(TAVRO_PROP_OPTIONS) & TAVRO_OPT_FILE_ACTIVE);
    EXPECT_EQ(1, Tavro_LogRawStrA(obj, 0, "level zero"));
    EXPECT_EQ(1, Tavro_LogRawStrA(obj, 1, "filtered"));
    Tavro_Close(obj, 0);
    EXPECT_FALSE(FileExists(path));
    EXPECT_EQ(std::vector<std::string>{"level zero"}, capture.Messages());
}

TEST_F(Logger, DrainingCloseDeliversEveryMessageInOrderPerThread)
{
    OpenWithCallback();
    const int kThreads = 4, kEach = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [this, t]
            {
                char text[32];
                for (int i = 0; i < kEach; ++i)
                {
                    // The buffer is overwritten on the next turn while earlier messages may still
                    // be queued, so this also depends on the logger copying the text before it
                    // returns.
                    sprintf(text, "%d %d", t, i);
                    // Inside a thread a failed ASSERT ends only this lambda; the total checked
                    // after Close then comes out short as well.
                    ASSERT_EQ(1, Tavro_LogRawStrA(obj, 3, text));
                }
            });
    for (auto& t : threads)
        t.join();
    // All threads are joined first, so no call can meet a closing logger and each of the 400 must
    // arrive.
    Tavro_Close(obj, 0);
    std::vector<int> next(kThreads, 0);
    auto got = capture.Messages();
    ASSERT_EQ(size_t(kThreads * kEach), got.size());
    for (const std::string& m : got)
    {
        int t = -1, i = -1;
        ASSERT_EQ(2, sscanf(m.c_str(), "%d %d", &t, &i)) << m;
        // next[t] is the number due from thread t. The order between threads is free: "2 0", "0
        // 0", "2 1" passes, but "2 1" before "2 0" fails, because next[2] is still 0.
        EXPECT_EQ(next[t]++, i);
    }
}

// Proves: a call that returns 1 while a draining Close runs on another thread
// is delivered by that Close, and one that is refused is never delivered,
// also not by the next Open: each round delivers exactly what its calls took.
// Many threads, so that some are preempted between their look at the logger
// and their push. A round that fills the queue also gets the notice of its
// drops, which is no call's and is not counted.
TEST_F(Logger, CallsAcceptedWhileCloseRunsAreDeliveredByIt)
{
    const int kThreads = 16, kRounds = 200;
    struct Counter
    {
        static void CALLBACK Count(const TavroCallbackData* d, UINT_PTR user, UINT_PTR)
        {
            if (d && d->message && strncmp(d->message, "during close", 12) == 0)
                ++*reinterpret_cast<std::atomic<long>*>(user);
        }
    };
    std::atomic<long> delivered{0};
    TavroCallbackInfo info = {&Counter::Count, reinterpret_cast<UINT_PTR>(&delivered), 0};
    Tavro_SetCallBack(obj, &info);
    for (int round = 0; round < kRounds; ++round)
    {
        TavroOpenParams p = CallbackParams();
        ASSERT_EQ(1, Tavro_Open(obj, &p));
        const long before = delivered.load();
        std::atomic<bool> run{true};
        std::atomic<long> accepted{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back(
                [&]
                {
                    // Each call adds its own result, 1 when taken and 0 when refused. The loop
                    // runs until Close has returned, so calls fall before, during and after it.
                    while (run)
                        accepted += Tavro_LogRawStrA(obj, 3, "during close");
                });
        Sleep(1);
        EXPECT_EQ(1, Tavro_Close(obj, 0));
        run = false;
        for (auto& t : threads)
            t.join();
        // The two counts may only be compared after the join, when no thread can still add to
        // accepted. The count at the start of the round is subtracted because delivered runs on
        // over all rounds.
        ASSERT_EQ(accepted.load(), delivered.load() - before) << "round " << round;
    }
}

TEST_F(Logger, DiscardingCloseReturnsPromptlyAndDeliversAlmostNothing)
{
    // At 10 ms a message, draining 1000 of them would take about 10 seconds. That is far above the
    // 2 seconds allowed below, so a Close that drained by mistake would be noticed.
    capture.delayMs = 10;
    OpenWithCallback();
    for (int i = 0; i < 1000; ++i)
    {
        ASSERT_EQ(1, Tavro_LogRawStrA(obj, 3, "queued"));
    }
    const DWORD start = GetTickCount();
    EXPECT_EQ(1, Tavro_Close(obj, 1));
    // The unsigned difference stays right even when the tick count wraps to 0 between the two
    // readings.
    EXPECT_LT(GetTickCount() - start, 2000u);
    // The bound is not 0, because the worker may deliver some messages before Close begins.
    EXPECT_LT(capture.Count(), 50u);
}

TEST_F(Logger, CloseTwiceAndReopenAfterDiscardingClose)
{
    OpenWithCallback();
    // Close may be repeated in either mode: on a logger that is already closed it returns 1 and
    // does nothing harmful to the next Open.
    EXPECT_EQ(1, Tavro_Close(obj, 1));
    EXPECT_EQ(1, Tavro_Close(obj, 1));
    EXPECT_EQ(1, Tavro_Close(obj, 0));
    EXPECT_EQ(0, Tavro_LogRawStrA(obj, 1, "closed"));
    TavroOpenParams p = CallbackParams();
    ASSERT_EQ(1, Tavro_Open(obj, &p));
    EXPECT_EQ(1, Tavro_LogRawStrA(obj, 1, "again"));
    Tavro_Close(obj, 0);
    EXPECT_EQ(std::vector<std::string>{"again"}, capture.Messages());
}

TEST_F(Logger, OpenOnAnOpenLoggerClosesItFirst)
{
    OpenWithCallback();
    Tavro_LogRawStrA(obj, 1, "first");
    TavroOpenParams p = CallbackParams();
    // The implied Close drains: "first" is delivered, not discarded. The callback is not set
    // again, so it carries over from one Open to the next.
    ASSERT_EQ(1, Tavro_Open(obj, &p));
    Tavro_LogRawStrA(obj, 1, "second");
    Tavro_Close(obj, 0);
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), capture.Messages());
}

TEST_F(Logger, RemovingTheCallbackStopsDelivery)
{
    OpenWithCallback();
    Tavro_LogRawStrA(obj, 1, "seen");
    Tavro_Close(obj, 0);
    // A structure with a null function removes the callback, while a null pointer to the structure
    // leaves the setting alone. The second call below therefore must not bring the callback back.
    TavroCallbackInfo none = {nullptr, 0, 0};
    Tavro_SetCallBack(obj, &none);
    Tavro_SetCallBack(obj, nullptr); // changes nothing
    TavroOpenParams p = CallbackParams();
    ASSERT_EQ(1, Tavro_Open(obj, &p));
    EXPECT_EQ(0u, Get(TAVRO_PROP_IS_OPEN)); // nothing to deliver to
    EXPECT_EQ(std::vector<std::string>{"seen"}, capture.Messages());
}

TEST(LoggerRelease, FreeingAnOpenLoggerDeliversWhatIsQueuedFirst)
{
    Capture capture;
    ITavro* obj = Tavro_CreateObject();
    TavroCallbackInfo info = capture.Info();
    Tavro_SetCallBack(obj, &info);
    TavroOpenParams p = CallbackParams();
    ASSERT_EQ(1, Tavro_Open(obj, &p));
    for (int i = 0; i < 50; ++i)
        Tavro_LogRawStrA(obj, 2, "pending");
    // The count is read right after this call, so freeing has to wait until the worker has
    // delivered all 50. The capture is declared before the logger is created and outlives it.
    Tavro_FreeObject(obj);
    EXPECT_EQ(50u, capture.Count());
}

namespace
{
// The ways a host destroys a logger it never closed.
enum class Destroy
{
    UniquePtr, // delete through ITavro*, as std::unique_ptr<ITavro> does
    Release,
    FreeObject
};

class OpenLoggerDestroyed : public ::testing::TestWithParam<Destroy>
{
protected:
    // Destroys the logger in the one way this test instance stands for. The caller's pointer is
    // dangling afterwards.
    void Finish(ITavro* obj) const
    {
        switch (GetParam())
        {
            case Destroy::UniquePtr:
                // The delete goes through the interface type, so closing the logger depends on the
                // implementation's destructor being reached from ITavro.
                std::unique_ptr<ITavro>{obj}.reset();
                break;
            case Destroy::Release:
                obj->Release();
                break;
            case Destroy::FreeObject:
                Tavro_FreeObject(obj);
                break;
        }
    }
};
} // namespace

TEST_P(OpenLoggerDestroyed, IsClosedFirstLeavingNoThreadAndEveryLineInItsFile)
{
    const int kLoggers = 3, kLines = 2000;
    CTestDir dir;
    // Taken before any logger exists, so that the workers show up as the difference: with 5
    // threads before, three open loggers make 8.
    const long before = ThreadCount();
    ASSERT_GT(before, 0);
    std::vector<ITavro*> loggers;
    std::vector<std::wstring> paths;
    for (int i = 0; i < kLoggers; ++i)
    {
        ITavro* obj = Tavro_CreateObject();
        ASSERT_NE(nullptr, obj);
        Tavro_SetProperty(obj, TAVRO_PROP_OPTIONS, 4, 0); // no columns: bare lines
        TavroOpenParams p = CallbackParams(TAVRO_LEVEL_INFORMATION);
        p.fileOutput = 1;
        paths.push_back(dir / (L"open" + std::to_wstring(i) + L".log"));
        wcscpy(p.logPath, paths.back().c_str());
        ASSERT_EQ(1, Tavro_Open(obj, &p));
        loggers.push_back(obj);
    }
    EXPECT_EQ(before + kLoggers, ThreadCount()); // one worker each
    std::string expected;
    for (int n = 0; n < kLines; ++n)
    {
        // One expected text serves all the loggers, since each gets the same lines. The logger
        // itself adds the "\r\n".
        expected += "line " + std::to_string(n) + "\r\n";
        for (ITavro* obj : loggers)
            ASSERT_EQ(1, Tavro_LogFmtStrA(obj, TAVRO_LEVEL_INFORMATION, "line %d", n));
    }
    // Most lines are still queued or in the write cache here.
    for (ITavro* obj : loggers)
        Finish(obj);
    EXPECT_EQ(before, ThreadCountSettledAt(before)); // every worker has ended
    for (const std::wstring& path : paths)
    {
        const std::string got = ReadWholeFile(path);
        // The count comes first, so that lost lines show as a number. The texts are compared
        // inside EXPECT_TRUE, which keeps a failure from printing both files in full.
        EXPECT_EQ(kLines, std::count(got.begin(), got.end(), '\n'));
        EXPECT_TRUE(got == expected) << "the lines differ from line 0 .. " << kLines - 1;
    }
}

namespace
{
std::string DestroyName(const ::testing::TestParamInfo<Destroy>& info)
{
    // Indexed by the enumerator's value, so the names must stay in the order of Destroy.
    static const char* const names[] = {"DeleteThroughITavro", "Release", "FreeObject"};
    return names[int(info.param)];
}
} // namespace
INSTANTIATE_TEST_SUITE_P(Ways, OpenLoggerDestroyed,
                         ::testing::Values(Destroy::UniquePtr, Destroy::Release,
                                           Destroy::FreeObject),
                         DestroyName);

TEST(Exports, NullArgumentsAreRefused)
{
    EXPECT_EQ(0, CreateITavroObject(nullptr));
    TavroOpenParams p = CallbackParams();
    TavroCallbackInfo info = {nullptr, 0, 0};
    unsigned v = 0;
    int total = 1;
    EXPECT_EQ(0, Tavro_Open(nullptr, &p));
    EXPECT_EQ(0, Tavro_Close(nullptr, 0));
    EXPECT_EQ(0, Tavro_LogRawStrA(nullptr, 1, "x"));
    EXPECT_EQ(0, Tavro_LogRawStrW(nullptr, 1, L"x"));
    EXPECT_EQ(0, Tavro_LogFmtStrA(nullptr, 1, "%d", 1));
    EXPECT_EQ(0, Tavro_LogFmtStrW(nullptr, 1, L"%d", 1));
    EXPECT_EQ(0, Tavro_LogBufData(nullptr, 1, "x", 1, 0, &total));
    EXPECT_EQ(0, Tavro_SetProperty(nullptr, TAVRO_PROP_LEVEL, 4, 1));
    EXPECT_EQ(0, Tavro_GetProperty(nullptr, TAVRO_PROP_LEVEL, 4, &v));
    // These two return nothing; the test is that they come back from a null logger without a
    // crash.
    Tavro_SetCallBack(nullptr, &info);
    Tavro_FreeObject(nullptr);

    ITavro* obj = nullptr;
    ASSERT_EQ(1, CreateITavroObject(&obj));
    ASSERT_NE(nullptr, obj);
    EXPECT_EQ(0, Tavro_Open(obj, nullptr));
    EXPECT_EQ(0, Tavro_GetProperty(obj, TAVRO_PROP_LEVEL, 4, nullptr));
    // Never opened: every logging call is refused.
    EXPECT_EQ(0, Tavro_LogRawStrA(obj, 1, "x"));
    Capture capture;
    info = capture.Info();
    Tavro_SetCallBack(obj, &info);
    // Opened with a live callback, so that the refusals below come from the null text or data and
    // not from a closed logger. The final count of 0 shows that none of them left anything in the
    // queue.
    ASSERT_EQ(1, Tavro_Open(obj, &p));
    EXPECT_EQ(0, Tavro_LogRawStrA(obj, 1, nullptr));
    EXPECT_EQ(0, Tavro_LogRawStrW(obj, 1, nullptr));
    EXPECT_EQ(0, Tavro_LogFmtStrA(obj, 1, nullptr));
    EXPECT_EQ(0, Tavro_LogFmtStrW(obj, 1, nullptr));
    EXPECT_EQ(0, Tavro_LogBufData(obj, 1, nullptr, 16, 0, nullptr));
    EXPECT_EQ(0, obj->LogFmtStrExA("M", 1, nullptr));
    EXPECT_EQ(0, obj->LogFmtStrExW("M", 1, nullptr));
    Tavro_Close(obj, 0);
    EXPECT_EQ(0u, capture.Count());
    Tavro_FreeObject(obj);
}

namespace
{
struct SelfCloser
{
    ITavro* obj;
    // -1 means that the callback has not run yet; the calls themselves return 0 or 1.
    int closeResult = -1, logResult = -1;
};
void CALLBACK CloseFromCallback(const TavroCallbackData*, UINT_PTR user1, UINT_PTR)
{
    SelfCloser* s = reinterpret_cast<SelfCloser*>(user1);
    // Only the first delivery acts. The message logged below comes back to this same callback, and
    // without this check each delivery would log another one.
    if (s->closeResult == -1)
    {
        s->logResult = Tavro_LogRawStrA(s->obj, 1, "from the callback");
        s->closeResult = Tavro_Close(s->obj, 0);
    }
}
} // namespace

// Close has to wait for the worker, and the callback runs on that worker, so a Close from there
// would wait for itself. It returns 0 instead and leaves the closing to the outer call.
TEST(LoggerCallback, MayLogIntoItsLoggerButNotCloseIt)
{
    SelfCloser s;
    s.obj = Tavro_CreateObject();
    TavroCallbackInfo info = {&CloseFromCallback, reinterpret_cast<UINT_PTR>(&s), 0};
    Tavro_SetCallBack(s.obj, &info);
    TavroOpenParams p = CallbackParams();
    ASSERT_EQ(1, Tavro_Open(s.obj, &p));
    Tavro_LogRawStrA(s.obj, 1, "trigger");
    // Logging is refused once Close has begun, so let the callback run first.
    for (int i = 0; i < 5000 && s.closeResult == -1; ++i)
        Sleep(1);
    Tavro_Close(s.obj, 0);
    EXPECT_EQ(1, s.logResult);
    EXPECT_EQ(0, s.closeResult); // refused, no deadlock
    Tavro_FreeObject(s.obj);
}

TEST_F(Logger, FileSinkWritesEveryRecordAndReportsItsPath)
{
    CTestDir dir;
    TavroOpenParams p = CallbackParams(3);
    p.fileOutput = 1;
    p.fileFlags = TAVRO_FILE_APPEND;
    // The test does not create the folder "sub", so Open has to.
    const std::wstring path = dir / L"sub\\app.log";
    wcscpy(p.logPath, path.c_str());
    // Setting the options to 0 also clears the file flag; Open sets it again because fileOutput is
    // 1, as the check below shows.
    Tavro_SetProperty(obj, TAVRO_PROP_OPTIONS, 4, 0);
    ASSERT_EQ(1, Tavro_Open(obj, &p));
    EXPECT_NE(0u, Get(TAVRO_PROP_OPTIONS) & TAVRO_OPT_FILE_ACTIVE);
    Tavro_LogRawStrA(obj, 3, "one");
    Tavro_LogRawStrA(obj, 4, "filtered");
    Tavro_LogFmtStrA(obj, 2, "%s", "two");
    Tavro_Close(obj, 0);
    EXPECT_EQ("one\r\ntwo\r\n", ReadWholeFile(path));

    wchar_t got[MAX_PATH];
    // The size is in characters, not bytes. A buffer too small for the path is refused, unlike the
    // server address, which is cut to fit.
    ASSERT_EQ(1, Tavro_GetProperty(obj, TAVRO_PROP_LOG_PATH, MAX_PATH, got));
    EXPECT_EQ(path, std::wstring(got));
    EXPECT_EQ(0, Tavro_GetProperty(obj, TAVRO_PROP_LOG_PATH, 5, got));
    EXPECT_EQ(0, Tavro_GetProperty(obj, TAVRO_PROP_LOG_PATH, -1, got));

    // Append mode continues the file at the next Open.
    ASSERT_EQ(1, Tavro_Open(obj, &p));
    Tavro_LogRawStrA(obj, 1, "three");
    Tavro_Close(obj, 0);
    EXPECT_EQ("one\r\ntwo\r\nthree\r\n", ReadWholeFile(path));
}

TEST_F(Logger, OpenFailsWhenTheFileCannotBeOpenedAndStopsTheWorker)
{
    CTestDir dir;
    TavroOpenParams p = CallbackParams(3);
    p.fileOutput = 1;
    // A directory that already has the log file's name makes opening the file fail.
    CreateDirectoryW((dir / L".log").c_str(), nullptr);
    wcscpy(p.logPath, (dir / L".log").c_str()); // a directory, not a file
    TavroCallbackInfo info = capture.Info();
    Tavro_SetCallBack(obj, &info);
    // Open fails as a whole: the callback that is set does not keep the logger running without its
    // file.
    EXPECT_EQ(0, Tavro_Open(obj, &p));
    EXPECT_EQ(0u, Get(TAVRO_PROP_IS_OPEN));
    EXPECT_EQ(0, Tavro_LogRawStrA(obj, 1, "refused"));
    EXPECT_EQ(1, Tavro_Close(obj, 0));
    // The logger recovers at the next Open.
    wcscpy(p.logPath, (dir / L"ok.log").c_str());
    ASSERT_EQ(1, Tavro_Open(obj, &p));
    Tavro_LogRawStrA(obj, 1, "written");
    Tavro_Close(obj, 0);
    // Searched for, not compared whole, because the options are left at their defaults and the
    // time column stands before the message.
    EXPECT_NE(std::string::npos, ReadWholeFile(dir / L"ok.log").find("written\r\n"));
}

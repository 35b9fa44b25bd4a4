// The back-trace ring: filtered messages kept at level 1 and written before
// the next error.
#include "TavroTestSupport.h"
#include <atomic>
#include <thread>

using namespace tavro_test;

namespace
{
class BackTrace : public ::testing::Test
{
protected:
    void Open(unsigned ringSize = 3, unsigned backTrace = 1, unsigned level = 1)
    {
        obj = Tavro_CreateObject();
        Tavro_SetProperty(obj, TAVRO_PROP_OPTIONS, 4, TAVRO_OPT_LEVEL_COLUMN);
        Tavro_SetProperty(obj, TAVRO_PROP_RING_SIZE, 4, ringSize);
        TavroCallbackInfo info = capture.Info();
        Tavro_SetCallBack(obj, &info);
        TavroOpenParams p = CallbackParams(level);
        p.backTrace = backTrace;
        ASSERT_EQ(1, Tavro_Open(obj, &p));
    }
    std::vector<std::string> Texts()
    {
        Tavro_Close(obj, 0);
        std::vector<std::string> out;
        for (const Delivered& d : capture.Items())
            out.push_back(d.text.substr(0, d.text.size() - 2));
        return out;
    }
    void TearDown() override { Tavro_FreeObject(obj); }
    ITavro* obj = nullptr;
    Capture capture;
};
} // namespace

TEST_F(BackTrace, ErrorIsPrecededByTheLatestFilteredMessagesOldestFirst)
{
    TempDir dir;
    const std::wstring path = dir / L"trace.log";
    obj = Tavro_CreateObject();
    Tavro_SetProperty(obj, TAVRO_PROP_OPTIONS, 4, TAVRO_OPT_LEVEL_COLUMN);
    Tavro_SetProperty(obj, TAVRO_PROP_RING_SIZE, 4, 3);
    TavroCallbackInfo info = capture.Info();
    Tavro_SetCallBack(obj, &info);
    TavroOpenParams p = CallbackParams(1);
    p.fileOutput = 1;
    wcscpy(p.logPath, path.c_str());
    ASSERT_EQ(1, Tavro_Open(obj, &p));
    const char* names[] = {"A", "B", "C", "D", "E"};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(1, Tavro_LogRawStrA(obj, 2 + i % 4, names[i]));
    }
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

TEST_F(BackTrace, FlushedEntriesKeepTheirPushTimeAndModule)
{
    Open(3);
    obj->LogRawStrA(3, "early", "FOURTEENCHARSS");
    Sleep(30);
    Tavro_LogRawStrA(obj, 1, "error");
    Tavro_Close(obj, 0);
    auto got = capture.Items();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("FOURTEENCHA", got[0].module);
    EXPECT_LT(got[0].time, got[1].time);
}

TEST_F(BackTrace, LevelZeroNeverFlushes)
{
    Open(3);
    Tavro_LogRawStrA(obj, 3, "kept");
    Tavro_LogRawStrA(obj, 0, "none");
    Tavro_LogRawStrA(obj, 1, "error");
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
    ASSERT_EQ(4u, got.size());
    EXPECT_EQ("[3 - Information] w\xE4", got[0]);
    EXPECT_EQ(0u, got[1].find("[4 - Data       ] --> 2(0x00000002)/99(0x00000063) Bytes"))
        << got[1];
    EXPECT_EQ(0u, got[2].find("[4 - Data       ] <-- 2(0x00000002) Bytes")) << got[2];
}

TEST_F(BackTrace, LevelChangesDiscardAndRecreateTheRing)
{
    Open(3);
    Tavro_LogRawStrA(obj, 3, "discarded");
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
    stop = true;
    toggler.join();
    Tavro_Close(obj, 0);
    std::vector<int> next(kThreads, 0);
    for (const Delivered& d : capture.Items())
    {
        int t, i;
        if (sscanf(d.message.c_str(), "E %d %d", &t, &i) == 2)
        {
            ASSERT_EQ(next[t]++, i);
        }
    }
    for (int t = 0; t < kThreads; ++t)
    {
        EXPECT_EQ(kErrors, next[t]);
    }
}

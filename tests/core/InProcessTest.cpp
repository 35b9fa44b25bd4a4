// The logger linked into the test itself (not through Tavro.dll), so that the
// record heap it allocates from can be walked and measured around each run.
#include "TavroTestSupport.h"
#include "CLogFormat.h"
#include "CProcessState.h"
#include "CTavroImp.h"
#include "HeapCheck.h"
#include "RecordHeap.h"
#include <atomic>
#include <thread>

using namespace tavro_test;

namespace
{
// The record-heap bytes a formatter keeps from its first Prepare until it
// goes: its shared text buffer, which a logger keeps from Open to Open.
size_t FormatterKeeps()
{
    DlHeapStats bare{}, prepared{};
    CLogFormat format;
    EXPECT_TRUE(dlheap_check(&bare));
    format.Prepare("M", 0, 0, 1024);
    EXPECT_TRUE(dlheap_check(&prepared));
    return prepared.inUseBytes - bare.inUseBytes;
}

class InProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CProcessState::Attach(GetModuleHandleW(nullptr));
        ASSERT_TRUE(dlheap_check(&before));
        log.reset(CTavroImp::Create());
        ASSERT_NE(nullptr, log);
    }
    void TearDown() override
    {
        log.reset();
        DlHeapStats after;
        // Every record, ring slot, format buffer and cache went back.
        ASSERT_TRUE(dlheap_check(&after));
        EXPECT_EQ(before.inUseBytes, after.inUseBytes);
    }
    DlHeapStats before{};
    LoggerPtr<CTavroImp> log;
    Capture capture;
};
} // namespace

TEST_F(InProcess, LevelTogglingWhileThreadsLogLeavesTheHeapConsistent)
{
    // Filtered messages and errors from 4 threads while another switches the
    // level between 1 (ring) and 3 (no ring) for two seconds.
    log->SetProperty(TAVRO_PROP_RING_SIZE, 4, 16);
    TavroCallbackInfo info = capture.Info();
    log->SetCallBack(&info);
    TavroOpenParams p = CallbackParams(1);
    ASSERT_EQ(1, log->Open(&p));
    std::atomic<bool> stop(false);
    std::atomic<int> errors(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                char text[64];
                const char bytes[300] = {1, 2, 3};
                int i = 0;
                while (!stop.load() && i < 20000)
                {
                    log->LogRawStrA(3, "filtered narrow", nullptr);
                    log->LogRawStrW(4, L"filtered wide", "W");
                    log->LogBufData(4, bytes, sizeof bytes, 1, nullptr, nullptr);
                    sprintf(text, "E %d %d", t, i++);
                    if (log->LogRawStrA(1, text, nullptr))
                        ++errors;
                }
            });
    std::thread toggler(
        [&]
        {
            const DWORD start = GetTickCount();
            while (GetTickCount() - start < 2000 && !stop.load())
            {
                log->SetProperty(TAVRO_PROP_LEVEL, 4, 3);
                Sleep(0);
                log->SetProperty(TAVRO_PROP_LEVEL, 4, 1);
                Sleep(1);
            }
            stop = true;
        });
    for (auto& t : threads)
        t.join();
    stop = true;
    toggler.join();
    ASSERT_TRUE(dlheap_check(nullptr));
    log->Close(0);
    int delivered = 0;
    for (const Delivered& d : capture.Items())
        delivered += d.message.compare(0, 2, "E ") == 0;
    EXPECT_EQ(errors.load(), delivered);
    EXPECT_GT(delivered, 0);
}

TEST_F(InProcess, FileAndRingBlocksAreReturnedAtClose)
{
    CTestDir dir;
    TavroOpenParams p = CallbackParams(1);
    p.fileOutput = 1;
    wcscpy(p.logPath, (dir / L"heap.log").c_str());
    for (int round = 0; round < 3; ++round)
    {
        ASSERT_EQ(1, log->Open(&p));
        for (int i = 0; i < 1000; ++i)
        {
            log->LogRawStrA(2, "kept in the ring", nullptr);
            log->LogRawStrA(1, "error", nullptr);
        }
        log->LogRawStrA(2, "left in the ring", nullptr);
        ASSERT_EQ(1, log->Close(round % 2));
        // Close itself gives back the cache, the ring and every record; only
        // the formatter's buffer stays until the logger goes.
        DlHeapStats closed{};
        ASSERT_TRUE(dlheap_check(&closed));
        EXPECT_EQ(before.inUseBytes + FormatterKeeps(), closed.inUseBytes) << "round " << round;
    }
    EXPECT_TRUE(FileExists(dir / L"heap.log"));
}

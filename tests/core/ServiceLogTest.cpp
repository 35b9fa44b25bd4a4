// A long-running logger and its Tavro.ini: a level raised from the file while
// the logger runs (with the clock moved to its end) and a new file each day
// (with the clock moved to the next day). The logger is linked in, so that
// the test can move its clock and point it at a Tavro.ini of its own.
#include "TavroTestSupport.h"
#include "CTestDir.h"
#include "CLocalClock.h"
#include "CProcessState.h"
#include "CTavroImp.h"
#include <cstdio>

using namespace tavro_test;

namespace
{
const int kDay = 24 * 60 * 60;

// Local time now (as the logger's clock has it) plus seconds.
SYSTEMTIME LocalIn(int seconds)
{
    SYSTEMTIME now;
    CLocalClock::Now(&now);
    FILETIME ft;
    SystemTimeToFileTime(&now, &ft);
    ULARGE_INTEGER t;
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    t.QuadPart += uint64_t(int64_t(seconds) * 10000000);
    ft.dwLowDateTime = t.LowPart;
    ft.dwHighDateTime = t.HighPart;
    FileTimeToSystemTime(&ft, &now);
    return now;
}

std::string Minute(const SYSTEMTIME& t)
{
    char text[32];
    snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
             t.wMinute);
    return text;
}

// Milliseconds until done() holds, polling; 10000 when it never does.
DWORD MsUntil(const std::function<bool()>& done)
{
    const DWORD start = GetTickCount();
    return WaitFor(done, 10000, 5) ? GetTickCount() - start : DWORD(10000);
}

class ServiceLog : public ::testing::Test
{
protected:
    void SetUp() override { CProcessState::Attach(GetModuleHandleW(nullptr)); }
    void TearDown() override
    {
        if (log)
            log->Release();
        CLocalClock::SetOffsetSeconds(0);
    }
    // A logger that reads ini (written first) as its Tavro.ini.
    void Create(const std::string& ini)
    {
        WriteIni(ini);
        log = CTavroImp::Create();
        ASSERT_NE(nullptr, log);
        log->UseConfigurationFile(IniPath().c_str());
        TavroCallbackInfo info = capture.Info();
        log->SetCallBack(&info);
    }
    std::wstring IniPath() const { return dir / L"Tavro.ini"; }
    void WriteIni(const std::string& text) const
    {
        ASSERT_TRUE(CTestDir::WriteAll(IniPath(), text));
    }
    size_t Delivered(const std::string& message)
    {
        size_t n = 0;
        for (const std::string& m : capture.Messages())
            n += m == message;
        return n;
    }
    // Waits for the times-th line of this text, prints how long it took.
    void ExpectLine(const std::string& message, size_t times = 1)
    {
        const DWORD ms = MsUntil([&] { return Delivered(message) >= times; });
        printf("[ figures  ] \"%s\" after %lu ms\n", message.c_str(), ms);
        EXPECT_EQ(times, Delivered(message)) << message;
    }

    CTestDir dir;
    CTavroImp* log = nullptr;
    Capture capture;
};
} // namespace

TEST_F(ServiceLog, AnOverrideWrittenWhileTheLoggerRunsHoldsUntilItsEndOrItsRemoval)
{
    Create("[Options]\r\nLocal Log Time=0\r\n");
    TavroOpenParams p = CallbackParams(1);
    p.fileOutput = 1;
    const std::wstring path = dir / L"svc.log";
    wcscpy(p.logPath, path.c_str());
    ASSERT_EQ(1, log->Open(&p));
    ASSERT_EQ(1, log->LogRawStrA(3, "hidden before", nullptr));

    // Raised within a second of the write; the line comes before any detail.
    const std::string until = Minute(LocalIn(120));
    WriteIni("[Options]\r\nLocal Log Time=0\r\nLevel Override=3\r\nLevel Override Until=" + until +
             "\r\n");
    int probes = 0;
    const DWORD raisedMs = MsUntil(
        [&]
        {
            log->LogRawStrA(3, ("detail " + std::to_string(probes++)).c_str(), nullptr);
            return capture.Count() >= 2;
        });
    printf("[ figures  ] level raised after %lu ms\n", raisedMs);
    const std::string raised = "level raised to 3 until " + until + " by Tavro.ini";
    ASSERT_EQ(1u, Delivered(raised));
    EXPECT_EQ(raised, capture.Messages()[0]);
    EXPECT_EQ(2u, capture.Items()[0].level);

    // The host's own level meanwhile is what the logger returns to.
    ASSERT_EQ(1, log->SetProperty(TAVRO_PROP_LEVEL, 4, 2));
    unsigned level = 0;
    ASSERT_EQ(1, log->GetProperty(TAVRO_PROP_LEVEL, 4, &level));
    EXPECT_EQ(2u, level);
    ASSERT_EQ(1, log->LogRawStrA(3, "detail while raised", nullptr));

    // The end comes (the clock moves past it): back within a second.
    CLocalClock::SetOffsetSeconds(180);
    ExpectLine("level back to 2");
    ASSERT_EQ(1, log->LogRawStrA(3, "hidden after the end", nullptr));
    ASSERT_EQ(1, log->LogRawStrA(2, "warning after the end", nullptr));

    // Without an end it holds until the key is removed.
    WriteIni("[Options]\r\nLocal Log Time=0\r\nLevel Override=4\r\n");
    ExpectLine("level raised to 4 by Tavro.ini");
    ASSERT_EQ(1, log->LogRawStrA(4, "data while raised", nullptr));
    WriteIni("[Options]\r\nLocal Log Time=0\r\n");
    ExpectLine("level back to 2", 2);
    ASSERT_EQ(1, log->LogRawStrA(4, "hidden data", nullptr));
    ASSERT_EQ(1, log->Close(0));

    std::string texts;
    for (const tavro_test::Delivered& d : capture.Items())
    {
        EXPECT_EQ(std::string::npos, d.message.find("hidden")) << d.message;
        texts += d.text;
    }
    EXPECT_EQ(1u, Delivered("detail while raised"));
    EXPECT_EQ(1u, Delivered("warning after the end"));
    EXPECT_EQ(1u, Delivered("data while raised"));
    // The file has every line the callback had, the level lines too.
    EXPECT_EQ(texts, ReadWholeFile(path));
}

TEST_F(ServiceLog, AnOverrideThatHoldsAtOpenIsUsedFromTheFirstMessage)
{
    Create("[Options]\r\nLevel Override=2\r\n");
    TavroOpenParams p = CallbackParams(1);
    ASSERT_EQ(1, log->Open(&p));
    ASSERT_EQ(1, log->LogRawStrA(2, "first", nullptr));
    ASSERT_EQ(1, log->Close(0));
    EXPECT_EQ((std::vector<std::string>{"level raised to 2 by Tavro.ini", "first"}),
              capture.Messages());
}

TEST_F(ServiceLog, ADateChangeMidRunStartsTheNewDatedFileAndKeepsTheOrder)
{
    // Daily files, the oldest beyond one deleted. A folder of its own beside
    // the program: only relative paths get the date in their name.
    Create("[Options]\r\nDaily Roll-Over=1\r\nMax Files=1\r\nLocal Log Time=0\r\n");
    const std::wstring folder =
        L"svc_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount());
    TavroOpenParams p = CallbackParams(1);
    p.fileOutput = 1;
    p.fileFlags = TAVRO_FILE_DATE;
    wcscpy(p.logPath, (folder + L"/svc.log").c_str());
    auto fileOf = [&](int days)
    {
        const SYSTEMTIME day = LocalIn(days * kDay);
        wchar_t name[64];
        swprintf(name, 64, L"\\svc_%04u_%02u_%02u.log", day.wYear, day.wMonth, day.wDay);
        return ExeDirectory() + L"\\" + folder + name;
    };
    const std::wstring days[3] = {fileOf(0), fileOf(1), fileOf(2)};
    ASSERT_EQ(1, log->Open(&p));

    int n = 0;
    for (int day = 0; day < 3; ++day)
    {
        CLocalClock::SetOffsetSeconds(day * kDay);
        for (int i = 0; i < 100; ++i, ++n)
        {
            ASSERT_EQ(1, log->LogRawStrA(1, ("line " + std::to_string(n)).c_str(), nullptr));
        }
    }
    wchar_t current[MAX_PATH] = L"";
    ASSERT_EQ(1, log->Close(0));
    ASSERT_EQ(1, log->GetProperty(TAVRO_PROP_LOG_PATH, MAX_PATH, current));
    EXPECT_EQ(days[2], current);

    // The first day's file went when the third began; each day's lines in order.
    EXPECT_FALSE(FileExists(days[0]));
    for (int day = 1; day < 3; ++day)
    {
        std::string want;
        for (int i = day * 100; i < day * 100 + 100; ++i)
            want += "line " + std::to_string(i) + "\r\n";
        EXPECT_EQ(want, ReadWholeFile(days[day])) << "day " << day;
    }
    CTestDir::RemoveTree(ExeDirectory() + L"\\" + folder);
}

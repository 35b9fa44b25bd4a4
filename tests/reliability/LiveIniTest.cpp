// A copy of Tavro.dll in a folder of its own, and its Tavro.ini: the files a
// long run keeps, and a level raised by writing the file while a logger runs.
#include "CLoadedTavro.h"
#include "CTestDir.h"
#include "TavroTestSupport.h"
#include <algorithm>
#include <cstdio>

using namespace tavro_test;

namespace
{
// Both tests keep the library in the folder itself, so this lands on the ini the loaded copy uses.
// The text stands for the whole file: a setting is withdrawn by writing the text without its line.
bool WriteIni(const std::wstring& folder, const std::string& text)
{
    return CTestDir::WriteAll(folder + L"\\Tavro.ini", text);
}
} // namespace

TEST(LiveIni, MaxFilesTwoWithAOneMiBLimitAndSixMiBOfTextLeavesThreeFiles)
{
    CTestDir dir;
    // The checks below count in units of 99 bytes, so nothing may be put in front of a line's
    // text.
    const std::string ini =
        "[Options]\r\nMax Files=2\r\nLocal File Cache Size=0\r\nLocal Log Time=0\r\n";
    CLoadedTavro tavro(CLoadedTavro::CopyInto(dir.Path(), ini.data(), ini.size()));
    ASSERT_TRUE(tavro.Loaded());
    ITavro* obj = tavro.Create();
    ASSERT_NE(nullptr, obj);
    TavroOpenParams p = CallbackParams(1);
    p.fileOutput = 1;
    p.sizeLimitMiB = 1;
    const std::wstring logs = dir / L"logs";
    wcscpy(p.logPath, (logs + L"\\app.log").c_str());
    ASSERT_EQ(1, obj->Open(&p));
    // 6 MiB of text in lines of 99 bytes with their CR LF, each written at once.
    const int lines = 6 * 1048576 / 99;
    char text[128];
    for (int n = 0; n < lines; ++n)
    {
        // 5 + 8 + 1 + 83 = 97 characters, and CR LF makes 99. The number at offset 5 identifies
        // the line later.
        snprintf(text, sizeof text, "line %08d %083d", n, 0);
        ASSERT_EQ(1, obj->LogRawStrA(1, text, nullptr));
    }
    ASSERT_EQ(1, obj->Close(0));
    tavro.Free(obj);

    const std::vector<std::wstring> files = CTestDir::FileNames(logs);
    ASSERT_EQ(3u, files.size());
    // The current file and the two before it: the last lines, without a gap.
    int highest = 0;
    // Skips "app_"; _wtoi stops at the dot, so app_5.log gives 5.
    for (const std::wstring& name : files)
        highest = std::max(highest, _wtoi(name.c_str() + 4));
    // Six files of 1 MiB numbered from 0 would end at 5.
    ASSERT_GE(highest, 5);
    std::string kept;
    // Ascending order joins the files in the order they were written.
    for (int k = highest - 2; k <= highest; ++k)
    {
        const std::wstring name = L"app_" + std::to_wstring(k) + L".log";
        ASSERT_TRUE(FileExists(logs + L"\\" + name)) << k;
        kept += ReadWholeFile(logs + L"\\" + name);
    }
    ASSERT_EQ(0u, kept.size() % 99);
    // Counted back from the end: if 25000 of the 63550 lines were kept, the first must be number
    // 38550.
    const int first = lines - int(kept.size() / 99);
    for (size_t at = 0; at < kept.size(); at += 99)
    {
        ASSERT_EQ(first + int(at / 99), atoi(kept.c_str() + at + 5)) << at;
    }
}

TEST(LiveIni, AnOverrideWrittenBesideTheLibraryReachesARunningLogger)
{
    CTestDir dir;
    const std::string plain = "[Options]\r\nLocal Log Time=0\r\n";
    CLoadedTavro tavro(CLoadedTavro::CopyInto(dir.Path(), plain.data(), plain.size()));
    ASSERT_TRUE(tavro.Loaded());
    ITavro* obj = tavro.Create();
    ASSERT_NE(nullptr, obj);
    Capture capture;
    TavroCallbackInfo info = capture.Info();
    // Set before Open, so that the capture misses no message.
    obj->SetCallBack(&info);
    TavroOpenParams p = CallbackParams(1);
    ASSERT_EQ(1, obj->Open(&p));

    // Milliseconds until the line is there (10000: never).
    auto waitFor = [&](const std::string& message)
    {
        const DWORD start = GetTickCount();
        const bool there = WaitFor(
            [&]
            {
                const std::vector<std::string> got = capture.Messages();
                return std::find(got.begin(), got.end(), message) != got.end();
            },
            10000, 5);
        // A timeout gives exactly 10000, which the ASSERT_LT checks below reject.
        return there ? GetTickCount() - start : DWORD(10000);
    };
    // plain ends in CR LF within [Options], so the added line belongs to that section. Logging
    // "detail" must wait for the notice, since the logger was opened at level 1.
    ASSERT_TRUE(WriteIni(dir.Path(), plain + "Level Override=3\r\n"));
    const DWORD raised = waitFor("level raised to 3 by Tavro.ini");
    printf("[ figures  ] raised after %lu ms\n", raised);
    ASSERT_LT(raised, DWORD(10000));
    ASSERT_EQ(1, obj->LogRawStrA(3, "detail", nullptr));

    ASSERT_TRUE(WriteIni(dir.Path(), plain));
    const DWORD back = waitFor("level back to 1");
    printf("[ figures  ] back after %lu ms\n", back);
    ASSERT_LT(back, DWORD(10000));
    // A filtered call returns 1 as well, so only the captured list can show that "hidden" was
    // dropped.
    ASSERT_EQ(1, obj->LogRawStrA(3, "hidden", nullptr));
    ASSERT_EQ(1, obj->Close(0));
    // Compared after Close, and as a whole list: a repeated notice or a wrong order fails too.
    EXPECT_EQ(
        (std::vector<std::string>{"level raised to 3 by Tavro.ini", "detail", "level back to 1"}),
        capture.Messages());
    tavro.Free(obj);
}

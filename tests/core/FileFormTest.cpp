// The file's form chosen in Tavro.ini: UTF-8 text through every entry path
// (raw, formatted, back-trace ring) in the file and the callback alike, narrow
// text taken as ANSI or as UTF-8, the byte-order mark, the defaults' bytes,
// and JSON lines that a strict parser reads under a flood with roll-overs,
// drops and the level line.
#include "TavroTestSupport.h"
#include "CLocalClock.h"
#include "CProcessState.h"
#include "CTavroImp.h"
#include "CTestDir.h"
#include "CUnixMount.h"
#include <shlwapi.h>
#include <algorithm>
#include <atomic>
#include <thread>

using namespace tavro_test;

namespace
{
const wchar_t kGreek[] = L"\x039A\x03B1\x03BB\x03B7\x03BC\x03AD\x03C1\x03B1";
const char kGreekUtf8[] = "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1";
const wchar_t kMixed[] = L"\x65E5\x672C \xD83D\xDE00 \xD800!"; // CJK, an emoji, a lone surrogate
const char kMixedUtf8[] = "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD!";

class FileForm : public ::testing::Test
{
protected:
    void SetUp() override { CProcessState::Attach(GetModuleHandleW(nullptr)); }
    void TearDown() override
    {
        log.reset();
        CLocalClock::SetOffsetSeconds(0);
    }
    // A logger reading ini, writing dir/form.log at level 1 with the ring on.
    void Open(const std::string& ini, DWORD sizeLimitMiB = TAVRO_NO_SIZE_LIMIT, unsigned level = 1)
    {
        ASSERT_TRUE(CTestDir::WriteAll(dir / L"Tavro.ini", ini));
        log.reset(CTavroImp::Create());
        ASSERT_NE(nullptr, log);
        log->UseConfigurationFile((dir / L"Tavro.ini").c_str());
        TavroCallbackInfo info = capture.Info();
        log->SetCallBack(&info);
        TavroOpenParams p = CallbackParams(level);
        p.fileOutput = 1;
        p.sizeLimitMiB = sizeLimitMiB;
        wcscpy(p.logPath, (dir / L"form.log").c_str());
        ASSERT_EQ(1, log->Open(&p));
    }
    // Every message through the three paths of wide text, then the file.
    std::string LogWideEverywhere()
    {
        EXPECT_EQ(1, log->LogRawStrW(1, kGreek, nullptr));
        EXPECT_EQ(1, log->LogFmtStrW(1, L"%ls|%d", kMixed, 7));
        EXPECT_EQ(1, log->LogRawStrW(3, kMixed, nullptr)); // into the ring
        EXPECT_EQ(1, log->LogRawStrA(1, "ring out", nullptr));
        EXPECT_EQ(1, log->Close(0));
        return ReadWholeFile(dir / L"form.log");
    }
    // The callback got the very bytes of the file, line by line.
    void ExpectCallbackHasTheFileLines(const std::string& file)
    {
        std::string lines;
        for (const Delivered& d : capture.Items())
            lines += d.text;
        EXPECT_EQ(file, lines);
    }

    CTestDir dir;
    LoggerPtr<CTavroImp> log;
    Capture capture;
};
} // namespace

TEST_F(FileForm, Utf8FileGetsWideTextWholeOnEveryPathAndTheCallbackTheSameBytes)
{
    Open("[Options]\r\nFile Encoding=utf-8\r\n");
    const std::string file = LogWideEverywhere();
    EXPECT_EQ(0u, file.find('[')) << "no byte-order mark unless asked for";
    const std::vector<std::string> want = {kGreekUtf8, std::string(kMixedUtf8) + "|7", kMixedUtf8,
                                           "ring out"};
    EXPECT_EQ(want, capture.Messages());
    ExpectCallbackHasTheFileLines(file);
}

TEST_F(FileForm, AnsiFileKeepsTodaysBytes)
{
    // The default: wide text in the code page (1252 here, with its best fits),
    // narrow text as given.
    Open("[Options]\r\n");
    EXPECT_EQ(1, log->LogRawStrA(1,
                                 "Gr\xFC\xDF"
                                 "e",
                                 nullptr));
    EXPECT_EQ(1, log->LogRawStrW(1,
                                 L"Gr\x00FC\x00DF"
                                 L"e",
                                 nullptr));
    const std::string file = LogWideEverywhere();
    const std::vector<std::string> want = {"Gr\xFC\xDF"
                                           "e",
                                           "Gr\xFC\xDF"
                                           "e",
                                           "?a??\xB5??a",
                                           "?? ?? ?!|7",
                                           "?? ?? ?!",
                                           "ring out"};
    EXPECT_EQ(want, capture.Messages());
    ExpectCallbackHasTheFileLines(file);
}

namespace
{
struct NarrowCase
{
    const char* name;
    const char* ini;
    std::string in, out;
};
class NarrowText : public FileForm, public ::testing::WithParamInterface<NarrowCase>
{
};
} // namespace

TEST_P(NarrowText, IsConvertedCheckedOrKeptAsTheSettingsSay)
{
    const NarrowCase& c = GetParam();
    Open(c.ini);
    EXPECT_EQ(1, log->LogRawStrA(1, c.in.c_str(), nullptr));
    EXPECT_EQ(1, log->LogFmtStrA(1, "%s", c.in.c_str()));
    EXPECT_EQ(1, log->LogRawStrA(2, c.in.c_str(), nullptr)); // the ring
    EXPECT_EQ(1, log->LogRawStrA(1, "end", nullptr));
    EXPECT_EQ(1, log->Close(0));
    EXPECT_EQ((std::vector<std::string>{c.out, c.out, c.out, "end"}), capture.Messages());
    ExpectCallbackHasTheFileLines(ReadWholeFile(dir / L"form.log"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NarrowText,
    ::testing::Values(NarrowCase{"AnsiIntoUtf8", "[Options]\r\nFile Encoding=utf-8\r\n",
                                 "Gr\xFC\xDF"
                                 "e \x80",
                                 "Gr\xC3\xBC\xC3\x9F"
                                 "e \xE2\x82\xAC"},
                      NarrowCase{"Utf8PassesByteForByte",
                                 "[Options]\r\nFile Encoding=UTF-8\r\nNarrow Text=utf-8\r\n",
                                 kGreekUtf8, kGreekUtf8},
                      NarrowCase{"Utf8InvalidBytesReplaced",
                                 "[Options]\r\nFile Encoding=utf-8\r\nNarrow Text=utf-8\r\n",
                                 "a\xC3(\xED\xA0\x80z\xF0\x9F\x98\x80",
                                 "a\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD"
                                 "\xEF\xBF\xBDz\xF0\x9F\x98\x80"},
                      NarrowCase{"Utf8NarrowInAnAnsiFileStandsAsItIs",
                                 "[Options]\r\nNarrow Text=utf-8\r\n", "a\xC3(", "a\xC3("},
                      NarrowCase{"UnknownWordsKeepTheDefault",
                                 "[Options]\r\nFile Encoding=utf-16\r\nLine Format=xml\r\n",
                                 "Gr\xFC"
                                 "e",
                                 "Gr\xFC"
                                 "e"}),
    [](const ::testing::TestParamInfo<NarrowCase>& info) { return std::string(info.param.name); });

namespace
{
struct MarkCase
{
    const char* name;
    const char* ini;
    bool marked;
};
class ByteOrderMark : public FileForm, public ::testing::WithParamInterface<MarkCase>
{
};
} // namespace

TEST_P(ByteOrderMark, StartsEveryNewFileOnlyWhenAskedForInUtf8Text)
{
    // 1 MiB files: the roll-over's file starts with it too.
    Open(GetParam().ini, 1);
    const std::string line(200, 'b');
    for (int i = 0; i < 6000; ++i)
        ASSERT_EQ(1, log->LogRawStrA(1, line.c_str(), nullptr));
    ASSERT_EQ(1, log->Close(0));
    const std::string kMark = "\xEF\xBB\xBF";
    for (const wchar_t* name : {L"form.log", L"form_1.log"})
    {
        const std::string file = ReadWholeFile(dir / name);
        ASSERT_GT(file.size(), 3u);
        EXPECT_EQ(GetParam().marked, file.compare(0, 3, kMark) == 0);
        const size_t second = file.find(kMark, 1);
        EXPECT_EQ(std::string::npos, second) << "a mark inside the file";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ByteOrderMark,
    ::testing::Values(
        MarkCase{"Utf8WithMark", "[Options]\r\nFile Encoding=utf-8\r\nFile BOM=1\r\n", true},
        MarkCase{"Utf8Plain", "[Options]\r\nFile Encoding=utf-8\r\n", false},
        MarkCase{"AnsiNeverGetsOne", "[Options]\r\nFile BOM=1\r\n", false},
        MarkCase{"JsonNeverGetsOne", "[Options]\r\nLine Format=json\r\nFile BOM=1\r\n", false}),
    [](const ::testing::TestParamInfo<MarkCase>& info) { return std::string(info.param.name); });

TEST_F(FileForm, JsonLinesParseStrictlyUnderAFloodWithRollOversDropsAndTheLevelLine)
{
    // On the native side's file system, where the checker reads them.
    CTestDir native(CUnixMount::ToWindows("/tmp"));
    ASSERT_TRUE(native.Valid());
    ASSERT_TRUE(CTestDir::WriteAll(native / L"Tavro.ini",
                                   "[Options]\r\nLine Format=json\r\nLevel Override=5\r\n"
                                   "Max Queue Size=1\r\nPrecise Time=1\r\n"
                                   "Local File Cache Size=1\r\n"));
    log.reset(CTavroImp::Create());
    ASSERT_NE(nullptr, log);
    log->UseConfigurationFile((native / L"Tavro.ini").c_str());
    // The callback holds the worker until the bound of the queue has refused
    // a call. A cache of the limit's size rolls the file over at its first
    // load, however few lines a loaded machine lets the flood leave.
    std::atomic<bool> held(true);
    struct Hold
    {
        static void CALLBACK Callback(const TavroCallbackData*, UINT_PTR user, UINT_PTR)
        {
            while (reinterpret_cast<std::atomic<bool>*>(user)->load())
                Sleep(1);
        }
    };
    TavroCallbackInfo info = {&Hold::Callback, reinterpret_cast<UINT_PTR>(&held), 0};
    log->SetCallBack(&info);
    TavroOpenParams p = CallbackParams(3);
    p.fileOutput = 1;
    p.sizeLimitMiB = 1;
    wcscpy(p.logPath, (native / L"flood.log").c_str());
    ASSERT_EQ(1, log->Open(&p));

    std::atomic<long> accepted(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                const unsigned char bytes[40] = {0, 1, 0x22, 0x5C, 0x7F, 0x80, 0xFF};
                const int32_t total = 1 << 20;
                for (int i = 0; i < 6000; ++i)
                {
                    long ok = 0;
                    ok += log->LogFmtStrW(3, L"w%d %d \"q\" \\ \t\r\n%ls", t, i, kMixed);
                    ok += log->LogFmtStrA(2, "a%d %d \x01\x1F\xFC", t, i);
                    ok += log->LogBufData(4, bytes, sizeof bytes, unsigned(i % 4),
                                          i % 2 ? &total : nullptr, "DUMP\"\\");
                    accepted += ok;
                    (void)log->LogRawStrW(9, kGreek, nullptr); // filtered: not written
                    if (ok < 3)
                        held = false; // the bound was met: the worker may go on
                }
            });
    for (auto& t : threads)
        t.join();
    held = false;
    ASSERT_EQ(1, log->Close(0));
    log.reset();

    // Every line one record: the accepted ones, the level line, the drop lines.
    size_t lines = 0, dropLines = 0;
    for (const std::wstring& name : CTestDir::FileNames(native.Path()))
    {
        if (name.size() < 4 || name.compare(name.size() - 4, 4, L".log"))
            continue;
        const std::string file = CTestDir::ReadAll(native / name);
        for (size_t at = file.find("\r\n"); at != std::string::npos; at = file.find("\r\n", at + 2))
            ++lines;
        for (size_t at = file.find("dropped: the queue was full"); at != std::string::npos;
             at = file.find("dropped: the queue was full", at + 1))
            ++dropLines;
    }
    EXPECT_GT(dropLines, 0u) << "the flood was meant to meet the queue's bound";
    EXPECT_TRUE(FileExists(native / L"flood_1.log")) << "the flood was meant to roll over";
    EXPECT_EQ(size_t(accepted.load()) + 1 + dropLines, lines);
    ASSERT_EQ(0, CUnixMount::RunHelper("json-check " + CUnixMount::ToUnix(native.Path())))
        << CTestDir::ReadAll(native / L"json-check.out");
    printf("[ figures  ] %s", CTestDir::ReadAll(native / L"json-check.out").c_str());
}

TEST_F(FileForm, MaxFilesHoldsForShortRunsWithDateTimeNamesFromOpenOn)
{
    // Six runs of a logger that logs a line and closes, each named for its
    // start; a folder of its own beside the program (only relative paths get
    // the stamp). Max Files=3 leaves the current file and the three newest.
    ASSERT_TRUE(CTestDir::WriteAll(dir / L"Tavro.ini", "[Options]\r\nMax Files=3\r\n"));
    const std::wstring folder =
        L"runs_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount());
    const std::wstring full = ExeDirectory() + L"\\" + folder;
    std::vector<std::wstring> made;
    for (int run = 0; run < 6; ++run)
    {
        log.reset(CTavroImp::Create());
        ASSERT_NE(nullptr, log);
        log->UseConfigurationFile((dir / L"Tavro.ini").c_str());
        TavroOpenParams p = CallbackParams(1);
        p.fileOutput = 1;
        p.fileFlags = TAVRO_FILE_DATE_TIME;
        wcscpy(p.logPath, (folder + L"/run.log").c_str());
        ASSERT_EQ(1, log->Open(&p));
        if (run == 0)
        {
            ASSERT_TRUE(
                CTestDir::WriteAll(full + L"\\run_2024_01_01_00_00_00_00.log", "look-alike"));
        }
        ASSERT_EQ(1, log->LogRawStrA(1, "one line", nullptr));
        ASSERT_EQ(1, log->Close(0));
        wchar_t path[MAX_PATH] = L"";
        ASSERT_EQ(1, log->GetProperty(TAVRO_PROP_LOG_PATH, MAX_PATH, path));
        made.push_back(PathFindFileNameW(path));
        Sleep(20); // the next run's name and last write come later
    }
    std::vector<std::wstring> want(made.begin() + 2, made.end());
    want.push_back(L"run_2024_01_01_00_00_00_00.log");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, CTestDir::FileNames(full));
    CTestDir::RemoveTree(full);
}

// Tavro.ini files with values a person or a broken tool might leave there:
// each case loads a copy of Tavro.dll from a fresh folder with its own ini,
// reads the settings and then opens a logger with the file on.
#include "CLoadedTavro.h"
#include "CWatchdog.h"
#include "TavroTestSupport.h"
#include <winsock2.h>
#include <atomic>
#include <cstdio>

using namespace tavro_test;

namespace
{
struct IniCase
{
    const char* name;
    std::string ini;
    unsigned cacheMiB;   // the cache setting it gives
    int maxBufLines;     // the line limit it gives
    const char* address; // the server address it gives
    int open;            // what Open with the file on returns
};

const std::string kLong(5000, '7');

const IniCase kCases[] = {
    {"EmptyFile", "", 4, 1024, "127.0.0.1", 1},
    {"Utf8Bom", "\xEF\xBB\xBF[Options]\r\nLocal File Cache Size=1\r\n", 1, 1024, "127.0.0.1", 1},
    {"NonNumericCache", "[Options]\r\nLocal File Cache Size=big\r\nMaxBufLines=x\r\n", 0, 0,
     "127.0.0.1", 1},
    // 4096 MiB, which shifted into bytes would wrap to 0, is held to 1024 MiB;
    // Open works or fails cleanly as the record heap can give 1 GiB next to
    // the test or not.
    {"Cache4096HeldTo1GiB", "[Options]\r\nLocal File Cache Size=4096\r\n", 1024, 1024, "127.0.0.1",
     -1},
    // 5000 MiB, which would wrap to 904 MiB, is held to 1024 MiB as well.
    {"Cache5000", "[Options]\r\nLocal File Cache Size=5000\r\n", 1024, 1024, "127.0.0.1", -1},
    // -1 is held to the range's low end, 0: no cache, every record at once.
    {"NegativeCache", "[Options]\r\nLocal File Cache Size=-1\r\n", 0, 1024, "127.0.0.1", 1},
    {"NegativeLineLimit", "[Options]\r\nMaxBufLines=-3\r\n", 4, -3, "127.0.0.1", 1},
    {"HugeLineLimit", "[Options]\r\nMaxBufLines=2147483647\r\n", 4, 2147483647, "127.0.0.1", 1},
    {"OverlongNumbers",
     "[Options]\r\nLocal File Cache Size=" + kLong + "\r\nMaxBufLines=" + kLong +
         "\r\nPreciseTime=" + kLong + "\r\n[Server]\r\nPort=" + kLong + "\r\n",
     0xFFFFFFFFu, -1, "127.0.0.1", -1},
    {"OverlongAddress", "[Server]\r\nIP=" + std::string(3000, 'a') + "\r\n", 4, 1024,
     "aaaaaaaaaaaaaaa", 1},
    {"OverlongLineAndKey",
     "[Options]\r\n" + std::string(70000, 'k') + "=1\r\nMaxBufLines=" + std::string(70000, ' ') +
         "9\r\nLocal File Cache Size=2\r\n",
     2, -1, "127.0.0.1", 1},
    {"NoSectionEnd", "[Options", 4, 1024, "127.0.0.1", 1},
    {"LongRunKeysOutOfRange",
     "[Options]\r\nMax Files=-7\r\nDaily Roll-Over=" + kLong + "\r\nLevel Override=-" + kLong +
         "\r\nLevel Override Until=" + kLong + "\r\n",
     4, 1024, "127.0.0.1", 1},
    {"LongRunKeysHuge",
     "[Options]\r\nMax Files=4294967295\r\nLevel Override=-1\r\nLevel Override Until=9999-99-99 "
     "99:99\r\n",
     4, 1024, "127.0.0.1", 1},
    {"BinaryGarbage", std::string("\0\xFF\xFE[Options]\0\r\n=\r\n[=]\r\n\x01\x02", 24), 4, 1024,
     "127.0.0.1", 1},
};

class IniFile : public ::testing::TestWithParam<IniCase>
{
};

unsigned Get(ITavro* obj, unsigned id)
{
    unsigned v = 0xDEADBEEF;
    obj->GetProperty(id, 4, &v);
    return v;
}

// A copy of Tavro.dll in a fresh folder with ini beside it, loaded, and one
// logger of that copy (null when any step failed); the logger is freed first.
struct CopiedLogger
{
    explicit CopiedLogger(const std::string& ini)
        : tavro(CLoadedTavro::CopyInto(dir.Path(), ini.data(), ini.size())),
          obj(tavro.Loaded() ? tavro.Create() : nullptr)
    {
    }
    ~CopiedLogger() { tavro.Free(obj); }
    CTestDir dir;
    CLoadedTavro tavro;
    ITavro* obj;
};
} // namespace

// Proves: an empty ini, one with a UTF-8 BOM, non-numeric, negative, huge
// (4096 and 5000 MiB cache) and overlong values, a 70 000-character line and
// binary garbage each give a defined setting, and Open with the file on then
// either works (every message reaches the file, a 1 MiB buffer included) or
// fails cleanly with 0 and the logger stays usable; nothing crashes.
TEST_P(IniFile, GivesADefinedSettingAndAWorkingOrCleanlyFailingOpen)
{
    const IniCase& c = GetParam();
    CopiedLogger copy(c.ini);
    ITavro* obj = copy.obj;
    ASSERT_NE(nullptr, obj);
    const CTestDir& dir = copy.dir;
    const unsigned cache = Get(obj, TAVRO_PROP_CACHE_SIZE);
    const int lines = int(Get(obj, TAVRO_PROP_MAX_BUF_LINES));
    char address[32] = {};
    obj->GetProperty(TAVRO_PROP_SERVER_IP, sizeof address, address);
    if (c.maxBufLines != -1)
    {
        EXPECT_EQ(c.maxBufLines, lines);
    }
    if (c.cacheMiB != 0xFFFFFFFFu || c.open != -1)
    {
        EXPECT_EQ(c.cacheMiB, cache);
    }
    EXPECT_STREQ(c.address, address);

    Capture capture;
    TavroCallbackInfo info = capture.Info();
    obj->SetCallBack(&info);
    TavroOpenParams p = CallbackParams(TAVRO_LEVEL_VERBOSE);
    p.fileOutput = 1;
    const std::wstring path = dir / L"ini.log";
    wcscpy(p.logPath, path.c_str());
    const int opened = obj->Open(&p);
    printf("[ figures  ] %s: cache %u MiB, line limit %d, Open %d\n", c.name, cache, lines, opened);
    if (c.open != -1)
    {
        EXPECT_EQ(c.open, opened);
    }
    std::vector<unsigned char> mib(1 << 20, 0x41);
    EXPECT_EQ(opened, obj->LogRawStrA(1, "first", nullptr));
    EXPECT_EQ(opened, obj->LogBufData(1, mib.data(), unsigned(mib.size()), 1, nullptr, nullptr));
    EXPECT_EQ(opened, obj->LogFmtStrA(1, "last %d", 3));
    EXPECT_EQ(1, obj->Close(0));
    EXPECT_EQ(size_t(opened ? 3 : 0), capture.Count());
    if (opened)
    {
        const std::string text = ReadWholeFile(path);
        EXPECT_NE(std::string::npos, text.find(" first\r\n"));
        EXPECT_NE(std::string::npos, text.find(" last 3\r\n"));
        EXPECT_EQ(text.size(),
                  [&]
                  {
                      size_t n = 0;
                      for (const Delivered& d : capture.Items())
                          n += d.text.size();
                      return n;
                  }());
    }
    else
    {
        // A cache the heap could give makes the next Open work.
        ASSERT_EQ(1, obj->SetProperty(TAVRO_PROP_CACHE_SIZE, 4, 1));
        EXPECT_EQ(1, obj->Open(&p));
        EXPECT_EQ(1, obj->LogRawStrA(1, "after", nullptr));
        EXPECT_EQ(1, obj->Close(0));
        EXPECT_NE(std::string::npos, ReadWholeFile(path).find(" after\r\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, IniFile, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<IniCase>& i)
                         { return std::string(i.param.name); });

namespace
{
// The write-out and bound keys, and what each must show.
struct WriteOutCase
{
    const char* name;
    std::string ini;
    bool infoWaits;         // an information line is not in the file 600 ms later
    unsigned long boundMiB; // the queue refuses past about this much (0: never)
};

const WriteOutCase kWriteOutCases[] = {
    {"Defaults", "", false, 64},
    {"LateFlushButErrorsAtOnce", "[Options]\r\nFlush Interval=60000\r\n", true, 64},
    {"IntervalAboveItsRangeIsAMinute", "[Options]\r\nFlush Interval=999999999\r\n", true, 64},
    {"IntervalZero", "[Options]\r\nFlush Interval=0\r\nMax Queue Size=1\r\n", false, 1},
    {"NoBound", "[Options]\r\nMax Queue Size=0\r\n", false, 0},
    {"NegativeBoundIsNone", "[Options]\r\nMax Queue Size=-8\r\n", false, 0},
    {"BoundAboveItsRangeIsTheTop", "[Options]\r\nMax Queue Size=4096\r\n", false, 1024},
};

class WriteOutKeys : public ::testing::TestWithParam<WriteOutCase>
{
};

// Records the callback's messages after a gate opens.
struct GatedCapture
{
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> open{false};
    std::atomic<unsigned long> seen{0};
    static void CALLBACK Callback(const TavroCallbackData*, UINT_PTR user, UINT_PTR)
    {
        GatedCapture* self = reinterpret_cast<GatedCapture*>(user);
        if (!self->open)
            WaitForSingleObject(self->gate, INFINITE);
        ++self->seen;
    }
    ~GatedCapture() { CloseHandle(gate); }
};
} // namespace

// Proves: Flush Interval decides how long a quiet logger's line waits for the
// disk (clamped to a minute at most) while an error is written at once with
// the lines before it (Flush Level 1); Max Queue Size bounds the queue (0 and
// negative values: no bound; above 1024 MiB: 1024), with a held callback the
// call past the bound returns 0 after about that many MiB of records.
TEST_P(WriteOutKeys, DecideWhenLinesAreWrittenAndWhereTheQueueStops)
{
    const WriteOutCase& c = GetParam();
    CopiedLogger copy(c.ini);
    ITavro* obj = copy.obj;
    ASSERT_NE(nullptr, obj);
    const CTestDir& dir = copy.dir;
    TavroOpenParams p = CallbackParams(TAVRO_LEVEL_VERBOSE);
    p.fileOutput = 1;
    const std::wstring path = dir / L"keys.log";
    wcscpy(p.logPath, path.c_str());
    ASSERT_EQ(1, obj->Open(&p));
    ASSERT_EQ(1, obj->LogRawStrA(TAVRO_LEVEL_INFORMATION, "an information", nullptr));
    Sleep(600);
    const bool infoThere = ReadWholeFile(path).find("an information") != std::string::npos;
    EXPECT_EQ(!c.infoWaits, infoThere);
    ASSERT_EQ(1, obj->LogRawStrA(TAVRO_LEVEL_ERROR, "an error", nullptr));
    const bool both = WaitFor(
        [&]
        {
            const std::string text = ReadWholeFile(path);
            return text.find("an error") != std::string::npos &&
                   text.find("an information") != std::string::npos;
        },
        10000, 10);
    EXPECT_TRUE(both) << "the error did not go out with the line before it";
    EXPECT_EQ(1, obj->Close(0));

    // The bound: a callback-only logger whose callback waits at a gate. The
    // bounds above 64 MiB are not filled here: 64 MiB more than the default
    // shows that the larger bound is in force.
    GatedCapture gated;
    TavroCallbackInfo info = {&GatedCapture::Callback, reinterpret_cast<UINT_PTR>(&gated), 0};
    obj->SetCallBack(&info);
    p.fileOutput = 0;
    ASSERT_EQ(1, obj->Open(&p));
    const unsigned long tryMiB = c.boundMiB == 0 || c.boundMiB > 64 ? 80 : c.boundMiB + 16;
    // A record of 64 + 121 bytes, padded to 4, and its block's queue link and
    // owner words.
    const std::string text(120, 'q');
    const unsigned long recordBytes = 64 + 124 + 8;
    unsigned long accepted = 0;
    while (uint64_t(accepted) * recordBytes < uint64_t(tryMiB) << 20 &&
           obj->LogRawStrA(TAVRO_LEVEL_INFORMATION, text.c_str(), nullptr) == 1)
        ++accepted;
    const double queuedMiB = double(accepted) * recordBytes / 1048576.0;
    if (c.boundMiB == 0 || c.boundMiB > 64)
    {
        EXPECT_GE(queuedMiB, double(tryMiB) - 0.01) << "refused below " << tryMiB << " MiB";
    }
    else
    {
        // Half a MiB of every bound is kept for the thread caches.
        EXPECT_NEAR(double(c.boundMiB) - 0.5, queuedMiB, 0.05);
    }
    gated.open = true;
    SetEvent(gated.gate);
    EXPECT_EQ(1, obj->Close(0));
    printf("[ figures  ] %s: a quiet line %s after 600 ms; %.1f MiB of records queued%s\n",
           c.name, infoThere ? "in the file" : "not yet in the file", queuedMiB,
           c.boundMiB == 0 || c.boundMiB > 64 ? " without a refusal" : " before the first refusal");
}

INSTANTIATE_TEST_SUITE_P(Keys, WriteOutKeys, ::testing::ValuesIn(kWriteOutCases),
                         [](const ::testing::TestParamInfo<WriteOutCase>& i)
                         { return std::string(i.param.name); });

namespace
{
// A loopback port that refuses connections right now.
unsigned RefusingPort()
{
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof sa;
    bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
    closesocket(s); // nobody listens there now
    WSACleanup();
    return ntohs(sa.sin_port);
}
} // namespace

// Proves: Connect Timeout=-1, which read as 32 bits is 49.7 days of retries
// while no server answers, is held to the range's low end: Open with the link
// fails within seconds instead of holding its caller.
TEST(IniConnectTimeout, NegativeTimeoutFailsOpenAtOnce)
{
    CTestDir dir;
    const unsigned port = RefusingPort();
    const std::string ini =
        "[Server]\r\nConnect=1\r\nConnect Timeout=-1\r\nPort=" + std::to_string(port) + "\r\n";
    const std::wstring dll = CLoadedTavro::CopyInto(dir.Path(), ini.data(), ini.size());
    ASSERT_FALSE(dll.empty());
    CLoadedTavro tavro(dll);
    ASSERT_TRUE(tavro.Loaded());
    ITavro* obj = tavro.Create();
    ASSERT_NE(nullptr, obj);
    unsigned options = 0;
    ASSERT_EQ(1, obj->GetProperty(TAVRO_PROP_OPTIONS, 4, &options));
    ASSERT_NE(0u, options & TAVRO_OPT_SERVER_LINK);
    ASSERT_EQ(1, obj->SetProperty(TAVRO_PROP_OPTIONS, 4, options | TAVRO_OPT_NO_SERVER_START));
    CWatchdog watchdog(60000, "Open with Connect Timeout=-1");
    TavroOpenParams p = CallbackParams(TAVRO_LEVEL_VERBOSE);
    const DWORD start = GetTickCount();
    EXPECT_EQ(0, obj->Open(&p));
    const DWORD took = GetTickCount() - start;
    EXPECT_LT(took, 10000u) << "Open waited for the server";
    printf("[ figures  ] Open with Connect Timeout=-1 and no server: %lu ms\n", took);
    tavro.Free(obj);
}

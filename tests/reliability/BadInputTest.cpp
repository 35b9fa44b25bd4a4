// Bad input through every export and interface operation: null pointers,
// levels and directions outside the named ones, message lengths at and past
// every buffer boundary, and log paths that are too long or name devices.
// Each gives a clear result (0, or 1 and a defined delivery), never a crash.
#include "TavroTestSupport.h"
#include <functional>

using namespace tavro_test;

namespace
{
class BadInput : public CapturingLogger
{
protected:
    void OpenCallbackOnly(unsigned level = TAVRO_LEVEL_VERBOSE, unsigned options = 0)
    {
        if (options)
        {
            ASSERT_EQ(1, Tavro_SetProperty(obj, TAVRO_PROP_OPTIONS, 4, options));
        }
        TavroOpenParams p = CallbackParams(level);
        ASSERT_EQ(1, Tavro_Open(obj, &p));
    }
    std::vector<Delivered> CloseAndCollect()
    {
        Tavro_Close(obj, 0);
        return capture.Items();
    }
};

// One call with a missing pointer, made on an open logger.
struct NullCase
{
    const char* name;
    std::function<int(ITavro*)> call;
    int result;      // what the call returns
    size_t delivers; // records it gives the callback
};

class NullPointers : public BadInput, public ::testing::WithParamInterface<NullCase>
{
};

unsigned g_word = 0;
wchar_t g_path[8];
char g_ip[8];

// The table passes an empty format on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
const NullCase kNullCases[] = {
    {"RawStrA", [](ITavro* o) { return Tavro_LogRawStrA(o, 1, nullptr); }, 0, 0},
    {"RawStrW", [](ITavro* o) { return Tavro_LogRawStrW(o, 1, nullptr); }, 0, 0},
    {"FmtStrA", [](ITavro* o) { return Tavro_LogFmtStrA(o, 1, nullptr); }, 0, 0},
    {"FmtStrW", [](ITavro* o) { return Tavro_LogFmtStrW(o, 1, nullptr); }, 0, 0},
    {"FmtStrAEmpty", [](ITavro* o) { return Tavro_LogFmtStrA(o, 1, ""); }, 0, 0},
    {"FmtStrWEmptyArgument", [](ITavro* o) { return Tavro_LogFmtStrW(o, 1, L"%ls", L""); }, 0, 0},
    {"IfRawStrA", [](ITavro* o) { return o->LogRawStrA(1, nullptr, nullptr); }, 0, 0},
    {"IfRawStrW", [](ITavro* o) { return o->LogRawStrW(1, nullptr, "M"); }, 0, 0},
    {"IfFmtStrA", [](ITavro* o) { return o->LogFmtStrA(1, nullptr); }, 0, 0},
    {"IfFmtStrExA", [](ITavro* o) { return o->LogFmtStrExA(nullptr, 1, nullptr); }, 0, 0},
    {"IfFmtStrW", [](ITavro* o) { return o->LogFmtStrW(1, nullptr); }, 0, 0},
    {"IfFmtStrExW", [](ITavro* o) { return o->LogFmtStrExW("M", 1, nullptr); }, 0, 0},
    {"IfFmtStrExANullModule", [](ITavro* o) { return o->LogFmtStrExA(nullptr, 1, "x"); }, 1, 1},
    {"RawStrExA", [](ITavro* o) { return Tavro_LogRawStrExA(o, "M", 1, nullptr); }, 0, 0},
    {"RawStrExW", [](ITavro* o) { return Tavro_LogRawStrExW(o, "M", 1, nullptr); }, 0, 0},
    {"FmtStrExA", [](ITavro* o) { return Tavro_LogFmtStrExA(o, "M", 1, nullptr); }, 0, 0},
    {"FmtStrExW", [](ITavro* o) { return Tavro_LogFmtStrExW(o, "M", 1, nullptr); }, 0, 0},
    {"FmtStrExAEmpty", [](ITavro* o) { return Tavro_LogFmtStrExA(o, "M", 1, ""); }, 0, 0},
    {"RawStrExANullModule", [](ITavro* o) { return Tavro_LogRawStrExA(o, nullptr, 1, "x"); }, 1,
     1},
    {"FmtStrExWNullModule", [](ITavro* o) { return Tavro_LogFmtStrExW(o, nullptr, 1, L"x"); }, 1,
     1},
    {"BufDataExNullWithLength",
     [](ITavro* o) { return Tavro_LogBufDataEx(o, "M", 1, nullptr, 16, 0, nullptr); }, 0, 0},
    {"BufDataNullWithLength",
     [](ITavro* o) { return Tavro_LogBufData(o, 1, nullptr, 16, 0, nullptr); }, 0, 0},
    {"BufDataNullEmpty", [](ITavro* o) { return Tavro_LogBufData(o, 1, nullptr, 0, 0, nullptr); },
     1, 1},
    {"BufDataNullFiltered",
     [](ITavro* o) { return Tavro_LogBufData(o, 9, nullptr, 16, 0, nullptr); }, 1, 0},
    {"IfBufDataNull", [](ITavro* o) { return o->LogBufData(1, nullptr, 1, 2, nullptr, nullptr); },
     0, 0},
    {"OpenNull", [](ITavro* o) { return Tavro_Open(o, nullptr); }, 0, 0},
    {"IfOpenNull", [](ITavro* o) { return o->Open(nullptr); }, 0, 0},
    {"SetCallBackNull",
     [](ITavro* o)
     {
         Tavro_SetCallBack(o, nullptr);
         return Tavro_LogRawStrA(o, 1, "still called back");
     },
     1, 1},
    {"IfSetCallBackNull",
     [](ITavro* o)
     {
         o->SetCallBack(nullptr);
         return Tavro_LogRawStrA(o, 1, "still called back");
     },
     1, 1},
    {"SetServerAddressNull",
     [](ITavro* o) { return Tavro_SetProperty(o, TAVRO_PROP_SERVER_IP, 0, 0); }, 0, 0},
    {"GetOptionsNull",
     [](ITavro* o) { return Tavro_GetProperty(o, TAVRO_PROP_OPTIONS, 4, nullptr); }, 0, 0},
    {"GetLevelNull", [](ITavro* o) { return o->GetProperty(TAVRO_PROP_LEVEL, 4, nullptr); }, 0, 0},
    {"GetOpenStateNull",
     [](ITavro* o) { return Tavro_GetProperty(o, TAVRO_PROP_IS_OPEN, 4, nullptr); }, 0, 0},
    {"GetPathNull",
     [](ITavro* o) { return Tavro_GetProperty(o, TAVRO_PROP_LOG_PATH, 260, nullptr); }, 0, 0},
    {"GetPathSizeZero",
     [](ITavro* o) { return Tavro_GetProperty(o, TAVRO_PROP_LOG_PATH, 0, g_path); }, 0, 0},
    {"GetPathSizeNegative",
     [](ITavro* o) { return Tavro_GetProperty(o, TAVRO_PROP_LOG_PATH, -5, g_path); }, 0, 0},
    {"GetServerAddressNull",
     [](ITavro* o) { return Tavro_GetProperty(o, TAVRO_PROP_SERVER_IP, 16, nullptr); }, 0, 0},
    {"GetServerAddressSizeZero",
     [](ITavro* o) { return Tavro_GetProperty(o, TAVRO_PROP_SERVER_IP, 0, g_ip); }, 0, 0},
    {"GetUnknownProperty", [](ITavro* o) { return Tavro_GetProperty(o, 0xFFFFFFFFu, 4, &g_word); },
     0, 0},
    {"SetUnknownProperty", [](ITavro* o) { return Tavro_SetProperty(o, 7, 4, 1); }, 0, 0},
};
#pragma GCC diagnostic pop

// Every export with a null logger.
struct NullLoggerCase
{
    const char* name;
    std::function<int()> call;
};

class NullLogger : public ::testing::TestWithParam<NullLoggerCase>
{
};

TavroOpenParams g_params = CallbackParams();
TavroCallbackInfo g_info = {nullptr, 0, 0};
const char g_bytes[16] = "0123456789abcde";
const int g_total = 16;

const NullLoggerCase kNullLoggerCases[] = {
    {"CreateITavroObject", [] { return CreateITavroObject(nullptr); }},
    {"FreeObject", [] { return Tavro_FreeObject(nullptr), 0; }},
    {"SetCallBack", [] { return Tavro_SetCallBack(nullptr, &g_info), 0; }},
    {"SetCallBackBothNull", [] { return Tavro_SetCallBack(nullptr, nullptr), 0; }},
    {"Open", [] { return Tavro_Open(nullptr, &g_params); }},
    {"OpenBothNull", [] { return Tavro_Open(nullptr, nullptr); }},
    {"CloseDraining", [] { return Tavro_Close(nullptr, 0); }},
    {"CloseDiscarding", [] { return Tavro_Close(nullptr, 1); }},
    {"RawStrA", [] { return Tavro_LogRawStrA(nullptr, 1, "x"); }},
    {"RawStrW", [] { return Tavro_LogRawStrW(nullptr, 1, L"x"); }},
    {"FmtStrA", [] { return Tavro_LogFmtStrA(nullptr, 1, "%d", 1); }},
    {"FmtStrW", [] { return Tavro_LogFmtStrW(nullptr, 1, L"%d", 1); }},
    {"BufData", [] { return Tavro_LogBufData(nullptr, 1, g_bytes, 16, 1, &g_total); }},
    {"SetProperty", [] { return Tavro_SetProperty(nullptr, TAVRO_PROP_LEVEL, 4, 3); }},
    {"GetProperty", [] { return Tavro_GetProperty(nullptr, TAVRO_PROP_LEVEL, 4, &g_word); }},
    {"Flush", [] { return Tavro_Flush(nullptr, 100); }},
    {"RawStrExA", [] { return Tavro_LogRawStrExA(nullptr, "M", 1, "x"); }},
    {"RawStrExW", [] { return Tavro_LogRawStrExW(nullptr, "M", 1, L"x"); }},
    {"FmtStrExA", [] { return Tavro_LogFmtStrExA(nullptr, "M", 1, "%d", 1); }},
    {"FmtStrExW", [] { return Tavro_LogFmtStrExW(nullptr, "M", 1, L"%d", 1); }},
    {"BufDataEx", [] { return Tavro_LogBufDataEx(nullptr, "M", 1, g_bytes, 16, 1, &g_total); }},
};

template <typename Case> std::string CaseName(const ::testing::TestParamInfo<Case>& i)
{
    return i.param.name;
}
} // namespace

// Proves: each call with a missing text, format, data, parameter, callback or
// destination pointer gives its defined result on an open logger, delivers
// exactly what it should and leaves the logger working.
TEST_P(NullPointers, GiveTheirResultAndLeaveTheLoggerWorking)
{
    OpenCallbackOnly();
    EXPECT_EQ(GetParam().result, GetParam().call(obj));
    EXPECT_EQ(1, Tavro_LogRawStrA(obj, 1, "afterwards"));
    const std::vector<Delivered> got = CloseAndCollect();
    ASSERT_EQ(GetParam().delivers + 1, got.size());
    EXPECT_EQ("afterwards\r\n", got.back().message);
}

INSTANTIATE_TEST_SUITE_P(Calls, NullPointers, ::testing::ValuesIn(kNullCases), CaseName<NullCase>);

// Proves: every export given a null logger returns 0 (or does nothing).
TEST_P(NullLogger, IsRefused)
{
    EXPECT_EQ(0, GetParam().call());
}

INSTANTIATE_TEST_SUITE_P(Exports, NullLogger, ::testing::ValuesIn(kNullLoggerCases),
                         CaseName<NullLoggerCase>);

namespace
{
struct LevelCase
{
    const char* name;
    unsigned current, level;
    bool passes;
    const char* column; // the level column it shows when it passes
};

class Levels : public BadInput, public ::testing::WithParamInterface<LevelCase>
{
};

const LevelCase kLevelCases[] = {
    {"ZeroAtFive", 5, 0, true, "[0 - None       ]"},
    {"FiveAtFive", 5, 5, true, "[5 - Verbose    ]"},
    {"SixAtFive", 5, 6, false, nullptr},
    {"Hex255AtFive", 5, 255, false, nullptr},
    {"Hex256AtFive", 5, 256, false, nullptr},
    {"AllOnesAtFive", 5, 0xFFFFFFFFu, false, nullptr},
    {"ZeroAtZero", 0, 0, true, "[0 - None       ]"},
    {"OneAtZero", 0, 1, false, nullptr},
    {"SixAtAllOnes", 0xFFFFFFFFu, 6, true, "[x - Unknown    ]"},
    {"Hex255AtAllOnes", 0xFFFFFFFFu, 255, true, "[x - Unknown    ]"},
    {"Hex256AtAllOnesShowsItsLowByte", 0xFFFFFFFFu, 256, true, "[0 - None       ]"},
    {"Hex101AtAllOnesShowsItsLowByte", 0xFFFFFFFFu, 0x101, true, "[1 - Error      ]"},
    {"AllOnesAtAllOnes", 0xFFFFFFFFu, 0xFFFFFFFFu, true, "[x - Unknown    ]"},
};
} // namespace

// Proves: levels 0, 5, 6, 255, 256 and 0xFFFFFFFF are compared as full 32-bit
// numbers against the current level (also 0 and 0xFFFFFFFF), filtered ones
// return 1 and are dropped, passing ones are shown by their low byte, and the
// same holds for every entry point.
TEST_P(Levels, AreComparedWholeAndShownByTheirLowByte)
{
    OpenCallbackOnly(TAVRO_LEVEL_VERBOSE, TAVRO_OPT_LEVEL_COLUMN | TAVRO_OPT_FILE_ACTIVE);
    ASSERT_EQ(1, Tavro_SetProperty(obj, TAVRO_PROP_LEVEL, 4, GetParam().current));
    const unsigned level = GetParam().level;
    const char b = 'b';
    EXPECT_EQ(1, Tavro_LogRawStrA(obj, level, "a"));
    EXPECT_EQ(1, Tavro_LogRawStrW(obj, level, L"w"));
    EXPECT_EQ(1, Tavro_LogFmtStrA(obj, level, "%s", "f"));
    EXPECT_EQ(1, Tavro_LogFmtStrW(obj, level, L"%ls", L"g"));
    EXPECT_EQ(1, obj->LogFmtStrExA("M", level, "%s", "h"));
    EXPECT_EQ(1, Tavro_LogBufData(obj, level, &b, 1, 0, nullptr));
    const std::vector<Delivered> got = CloseAndCollect();
    if (!GetParam().passes)
    {
        EXPECT_EQ(0u, got.size());
        return;
    }
    ASSERT_EQ(6u, got.size());
    for (const Delivered& d : got)
    {
        EXPECT_EQ(level & 0xFF, d.level);
        EXPECT_EQ(0u, d.text.find(GetParam().column)) << d.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Values, Levels, ::testing::ValuesIn(kLevelCases), CaseName<LevelCase>);

// Proves: every direction byte 0 to 255 is delivered as given; 0 to 3 print
// their marker, every other one a label of its own, and no direction crashes
// the dump or the record builder (the text call with a direction marker too).
TEST_F(BadInput, EveryDirectionFrom0To255IsDeliveredAsGiven)
{
    OpenCallbackOnly(TAVRO_LEVEL_VERBOSE, TAVRO_OPT_FILE_ACTIVE);
    const unsigned char bytes[3] = {'G', 0, 0xFF};
    for (unsigned dir = 0; dir < 256; ++dir)
    {
        ASSERT_EQ(1, Tavro_LogBufData(obj, 3, bytes, 3, dir, nullptr)) << dir;
    }
    // Bits above the low byte are not a direction of their own.
    ASSERT_EQ(1, Tavro_LogBufData(obj, 3, bytes, 3, 0x102, nullptr));
    const std::vector<Delivered> got = CloseAndCollect();
    ASSERT_EQ(257u, got.size());
    const char* const markers[4] = {" ", "<--", "-->", "<<-"};
    for (unsigned i = 0; i < 257; ++i)
    {
        const unsigned dir = i < 256 ? i : 2;
        const Delivered& d = got[i];
        EXPECT_EQ(dir, d.direction);
        EXPECT_EQ(1u, d.kind);
        const std::string header = d.text.substr(0, d.text.find("\r\n"));
        if (dir < 4)
        {
            EXPECT_EQ(std::string(markers[dir]) + " 3(0x00000003) Bytes", header);
        }
        else
        {
            EXPECT_NE(std::string::npos, header.find(" 3(0x00000003) Bytes")) << header;
        }
        EXPECT_NE(std::string::npos, d.text.find(": G..")) << d.text;
    }
}

namespace
{
struct LengthCase
{
    const char* name;
    uint32_t length;
};

class Lengths : public BadInput, public ::testing::WithParamInterface<LengthCase>
{
};

const uint32_t kMiB = 1u << 20;
const LengthCase kLengths[] = {
    {"Zero", 0},
    {"One", 1},
    {"FormatBufferLess1", 8191},
    {"FormatBuffer", 8192},
    {"SharedBufferPlus1", 8293},
    {"OneMiB", kMiB},
};

// The dump's line count for length bytes with the default line limit of 1024.
size_t DumpLines(uint32_t length)
{
    const size_t lines = (length + 15) / 16;
    return lines > 1024 ? 1025 : lines;
}
} // namespace

// Proves: texts and buffers of 0, 1, 8191, 8192, 8293 bytes and 1 MiB, through
// the plain, wide and formatted calls (export and interface) and the buffer
// call, at a passing level, reach the callback whole; the same sizes turned
// away into the ring at level 1 come out whole before the next error.
TEST_P(Lengths, TextsAndBuffersArriveWhole)
{
    const uint32_t n = GetParam().length;
    OpenCallbackOnly(TAVRO_LEVEL_ERROR);
    const std::string text(n, 't');
    const std::wstring wide(n, L'w');
    std::vector<unsigned char> data(n ? n : 1, 0x5A);
    // Turned away at level 1 and kept by the ring.
    EXPECT_EQ(1, Tavro_LogRawStrA(obj, 3, text.c_str()));
    EXPECT_EQ(1, Tavro_LogRawStrW(obj, 3, wide.c_str()));
    EXPECT_EQ(1, Tavro_LogBufData(obj, 4, data.data(), n, 1, nullptr));
    // Passing; the first one also flushes the ring ahead of it.
    EXPECT_EQ(1, Tavro_LogRawStrA(obj, 1, text.c_str()));
    EXPECT_EQ(n ? 1 : 0, Tavro_LogFmtStrA(obj, 1, "%s", text.c_str()));
    EXPECT_EQ(n ? 1 : 0, obj->LogFmtStrA(1, "%s", text.c_str()));
    EXPECT_EQ(n ? 1 : 0, Tavro_LogFmtStrW(obj, 1, L"%ls", wide.c_str()));
    EXPECT_EQ(n ? 1 : 0, obj->LogFmtStrW(1, L"%ls", wide.c_str()));
    EXPECT_EQ(1, Tavro_LogRawStrW(obj, 1, wide.c_str()));
    EXPECT_EQ(1, Tavro_LogBufData(obj, 1, data.data(), n, 2, nullptr));
    const std::vector<Delivered> got = CloseAndCollect();

    const std::string plain = text + "\r\n", converted = std::string(n, 'w') + "\r\n";
    std::vector<std::pair<std::string, bool>> want = {
        {plain, false}, {converted, false}, {"", true}, {plain, false}};
    if (n)
        want.insert(want.end(),
                    {{plain, false}, {plain, false}, {converted, false}, {converted, false}});
    want.insert(want.end(), {{converted, false}, {"", true}});
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i)
    {
        if (!want[i].second)
        {
            EXPECT_EQ(want[i].first.size(), got[i].message.size()) << i;
            EXPECT_EQ(want[i].first, got[i].message) << i;
            continue;
        }
        EXPECT_EQ(1u, got[i].kind);
        char header[64];
        snprintf(header, sizeof header, " %u(0x%08x) Bytes\r\n", n, n);
        EXPECT_NE(std::string::npos, got[i].text.find(header)) << i;
        EXPECT_EQ(DumpLines(n),
                  size_t(std::count(got[i].message.begin(), got[i].message.end(), '\n')))
            << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Lengths, ::testing::ValuesIn(kLengths), CaseName<LengthCase>);

// Proves: buffer lengths whose record block (64 + length) or dump size would
// wrap 32 bits are refused with 0 at a passing level and not stored at a
// filtered one, without the library reading past the caller's 16 bytes; the
// logger and its ring go on working.
TEST_F(BadInput, BufferLengthsThatWouldWrapAreRefusedUnread)
{
    OpenCallbackOnly(TAVRO_LEVEL_ERROR);
    ASSERT_EQ(1, Tavro_SetProperty(obj, TAVRO_PROP_MAX_BUF_LINES, 4, 0));
    const unsigned char bytes[16] = {1, 2, 3};
    const uint32_t wrapping[] = {0xFFFFFFFFu, 0xFFFFFFC1u, 0xFFFFFFC0u, 0xFFFFFFBFu, 0xFFFFFFA0u};
    for (uint32_t n : wrapping)
    {
        EXPECT_EQ(0, Tavro_LogBufData(obj, 1, bytes, n, 0, nullptr)) << std::hex << n;
        EXPECT_EQ(0, obj->LogBufData(1, bytes, n, 0, nullptr, "M")) << std::hex << n;
        EXPECT_EQ(1, Tavro_LogBufData(obj, 3, bytes, n, 0, nullptr)) << std::hex << n;
    }
    EXPECT_EQ(1, Tavro_LogRawStrA(obj, 3, "kept"));
    EXPECT_EQ(1, Tavro_LogRawStrA(obj, 1, "error"));
    const std::vector<Delivered> got = CloseAndCollect();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("kept\r\n", got[0].message);
    EXPECT_EQ("error\r\n", got[1].message);
}

namespace
{
struct PathCase
{
    const char* name;
    // The log path to open, from a fresh temp folder (absolute) and a fresh
    // folder name (relative paths go under the program's folder).
    std::function<std::wstring(const std::wstring& dir, const std::wstring& folder)> path;
    bool exact; // the file written is the one named, character for character
    bool device;
    bool opens = false; // Open must succeed (a refusal would be a fault)
};

std::wstring Padded(const std::wstring& dir, size_t total, const wchar_t* extension)
{
    std::wstring p = dir + L"\\";
    const size_t room = total - p.size() - wcslen(extension);
    return p + std::wstring(room, L'p') + extension;
}

const PathCase kPaths[] = {
    {"Absolute259",
     [](const std::wstring& d, const std::wstring&) { return Padded(d, 259, L".log"); }, true,
     false, true},
    {"AboveTheRoot",
     [](const std::wstring&, const std::wstring&)
     {
         std::wstring p;
         for (int i = 0; i < 40; ++i)
             p += L"..\\";
         return p + L"tavro_above_root.log";
     },
     false, false},
    {"Con", [](const std::wstring&, const std::wstring& f) { return f + L"\\CON"; }, false, true},
    {"Nul", [](const std::wstring&, const std::wstring& f) { return f + L"\\NUL"; }, false, true},
    {"AbsoluteNul", [](const std::wstring& d, const std::wstring&) { return d + L"\\NUL"; }, false,
     true},
    {"AbsoluteCon", [](const std::wstring& d, const std::wstring&) { return d + L"\\con.txt"; },
     false, true},
    {"TrailingDots", [](const std::wstring& d, const std::wstring&) { return d + L"\\app.log..."; },
     true, false},
    {"TrailingDotFolder",
     [](const std::wstring& d, const std::wstring&) { return d + L"\\sub.\\app.log"; }, true,
     false},
    {"DriveRelative",
     [](const std::wstring&, const std::wstring&)
     { return std::wstring(L"C:tavro_drive_relative"); },
     false, false},
    {"EndsInSeparator", [](const std::wstring& d, const std::wstring&) { return d + L"\\sub\\"; },
     false, false},
    {"OnlyDots", [](const std::wstring& d, const std::wstring&) { return d + L"\\..."; }, false,
     false},
};

// Runs one Open with path; returns its result and the reported path, and
// leaves nothing behind outside the temp folder.
struct PathRun
{
    int opened = 0, logged = 0;
    size_t delivered = 0;
    std::wstring reported, content;

    PathRun(const std::wstring& path, const std::wstring& folder, bool device)
    {
        LoggerPtr<> logger(Tavro_CreateObject());
        ITavro* obj = logger.get();
        Capture capture;
        TavroCallbackInfo info = capture.Info();
        Tavro_SetCallBack(obj, &info);
        TavroOpenParams p = CallbackParams(TAVRO_LEVEL_VERBOSE);
        p.fileOutput = 1;
        // The block holds 260 characters; a longer path is given unterminated.
        wmemcpy(p.logPath, path.c_str(), std::min<size_t>(path.size() + 1, 260));
        opened = Tavro_Open(obj, &p);
        wchar_t text[MAX_PATH] = L"";
        Tavro_GetProperty(obj, TAVRO_PROP_LOG_PATH, MAX_PATH, text);
        reported = text;
        logged = Tavro_LogRawStrA(obj, 1, "into the file");
        Tavro_Close(obj, 0);
        logger.reset();
        delivered = capture.Count();
        if (opened && !device)
        {
            const std::string bytes = ReadWholeFile(reported);
            content.assign(bytes.begin(), bytes.end());
            if (reported.find(folder) == std::wstring::npos)
                DeleteFileW(reported.c_str());
        }
        CTestDir::RemoveTree(ExeDirectory() + L"\\" + folder);
    }
};

std::wstring FreshFolderName()
{
    static int counter = 0;
    return L"tavro_rel_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
           std::to_wstring(++counter);
}

class Paths : public ::testing::TestWithParam<PathCase>
{
};
} // namespace

// Proves: log paths of 259 characters, above the drive root, naming devices,
// with trailing dots, drive-relative or ending in a separator each give a
// clean 0 from Open, or a logger that writes the file whose path property 6
// reports (a device takes the text without a file).
TEST_P(Paths, OpenCleanlyOrWriteTheReportedFile)
{
    CTestDir dir;
    const std::wstring folder = FreshFolderName();
    const std::wstring path = GetParam().path(dir.Path(), folder);
    const PathRun run(path, folder, GetParam().device);
    printf("[ figures  ] %s: Open %d, path %ls\n", GetParam().name, run.opened,
           run.reported.empty() ? L"(none)" : run.reported.c_str());
    if (GetParam().opens)
    {
        EXPECT_EQ(1, run.opened) << "a path the block holds whole must open";
    }
    EXPECT_EQ(run.opened, run.logged);
    EXPECT_EQ(size_t(run.opened), run.delivered);
    if (!run.opened || GetParam().device)
        return;
    EXPECT_NE(std::wstring::npos, run.content.find(L"into the file"));
    if (GetParam().exact)
    {
        EXPECT_EQ(0, _wcsicmp(path.c_str(), run.reported.c_str()));
    }
}

INSTANTIATE_TEST_SUITE_P(Names, Paths, ::testing::ValuesIn(kPaths), CaseName<PathCase>);

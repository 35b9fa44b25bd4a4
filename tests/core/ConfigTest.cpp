// Tavro.ini is read beside the library, wherever the host executable lies:
// each case loads a copy of Tavro.dll from a fresh folder with its own ini.
#include "TavroTestSupport.h"

using namespace tavro_test;

namespace
{
// Checks how the library turns its ini file into settings, by loading a private copy of the DLL
// for each case and asking it through function pointers. LoadedCopy puts the DLL and the ini into
// a temporary folder, loads the library from there and looks up three exports. Read then creates
// an object, fetches its settings and frees it again. The parameterized test compares them field
// by field with the expected values, and the last test shows that the folder of the DLL counts.
typedef ITavro*(__cdecl* CreateFn)();
typedef void(__cdecl* FreeFn)(ITavro*);
typedef int(__cdecl* GetFn)(ITavro*, unsigned, int, void*);

struct Settings
{
    unsigned options, cache, port, lines, precise;
    std::string ip;
};

struct IniCase
{
    const char* name;
    const char* ini; // null: no file at all
    Settings want;
};

class LoadedCopy
{
public:
    explicit LoadedCopy(const char* ini)
    {
        std::wstring dll = m_dir / L"Tavro.dll";
        EXPECT_TRUE(CopyFileW((ExeDirectory() + L"\\Tavro.dll").c_str(), dll.c_str(), FALSE));
        // A null ini leaves the folder without a file, while an empty string creates a file of no
        // bytes; both cases are tested. The file is written before the library loads, so it is
        // there whenever the library looks for it.
        if (ini)
        {
            HANDLE h = CreateFileW((m_dir / L"Tavro.ini").c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_ALWAYS, 0, nullptr);
            DWORD n = 0;
            WriteFile(h, ini, DWORD(strlen(ini)), &n, nullptr);
            CloseHandle(h);
        }
        m_module = LoadLibraryW(dll.c_str());
        EXPECT_NE(nullptr, m_module);
        create = Proc<CreateFn>("Tavro_CreateObject");
        release = Proc<FreeFn>("Tavro_FreeObject");
        get = Proc<GetFn>("Tavro_GetProperty");
    }
    // The library is unloaded here, before m_dir is destroyed, because Windows does not delete the
    // file of a loaded DLL.
    ~LoadedCopy()
    {
        if (m_module)
            FreeLibrary(m_module);
    }
    Settings Read()
    {
        // Starts from zeros, so a property that cannot be read shows as 0 or as an empty address.
        Settings s{};
        ITavro* obj = create();
        EXPECT_NE(nullptr, obj);
        get(obj, TAVRO_PROP_OPTIONS, 4, &s.options);
        get(obj, TAVRO_PROP_CACHE_SIZE, 4, &s.cache);
        get(obj, TAVRO_PROP_SERVER_PORT, 4, &s.port);
        get(obj, TAVRO_PROP_MAX_BUF_LINES, 4, &s.lines);
        get(obj, TAVRO_PROP_PRECISE_TIME, 4, &s.precise);
        char ip[32] = {};
        get(obj, TAVRO_PROP_SERVER_IP, sizeof ip, ip);
        s.ip = ip;
        release(obj);
        return s;
    }
    // Gives null when the export is not found. The step through void* avoids a direct cast between
    // unrelated function types.
    template <typename T> T Proc(const char* name)
    {
        return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(m_module, name)));
    }
    CreateFn create = nullptr;
    FreeFn release = nullptr;
    GetFn get = nullptr;

private:
    CTestDir m_dir;
    HMODULE m_module = nullptr;
};

class IniTest : public ::testing::TestWithParam<IniCase>
{
};

const unsigned kFile = TAVRO_OPT_FILE_ACTIVE, kTime = TAVRO_OPT_TIME_COLUMN;
const Settings kDefaults = {kFile | kTime, 4, 36888, 1024, 0, "127.0.0.1"};

// Works on its own copy of s, so kDefaults stays as it is; the comma expression returns that copy
// after the assignment.
Settings With(Settings s, unsigned options)
{
    return s.options = options, s;
}
} // namespace

TEST_P(IniTest, GivesTheSettings)
{
    LoadedCopy copy(GetParam().ini);
    // Stops the test before Read would call through a null pointer.
    ASSERT_NE(nullptr, copy.create);
    Settings got = copy.Read();
    const Settings& want = GetParam().want;
    EXPECT_EQ(want.options, got.options);
    EXPECT_EQ(want.cache, got.cache);
    EXPECT_EQ(want.port, got.port);
    EXPECT_EQ(want.lines, got.lines);
    EXPECT_EQ(want.precise, got.precise);
    EXPECT_EQ(want.ip, got.ip);
}

// Any nonzero number switches a column on, as 7 and -1 do. The 20-character IP is cut to 15, and
// -3 lines read back unsigned as 0xFFFFFFFD. Text where a number belongs counts as 0, not as the
// default, so "yes" switches the time column off. With a byte order mark in front, the first
// section must still be found.
INSTANTIATE_TEST_SUITE_P(
    Files, IniTest,
    ::testing::Values(
        IniCase{"NoFile", nullptr, kDefaults}, IniCase{"EmptyFile", "", kDefaults},
        IniCase{"ColumnsSwitched", "[Options]\r\nLocal Log Time=0\r\nLocal Thread ID=1\r\n",
                With(kDefaults, kFile | TAVRO_OPT_THREAD_COLUMN)},
        IniCase{"AllColumns",
                "[Options]\r\nLocal Module Name=1\r\nLocal Thread ID=7\r\nLocal Log Level=-1\r\n",
                With(kDefaults, kFile | kTime | 0x7)},
        IniCase{
            "ServerSection", "[Server]\r\nConnect=1\r\nIP=12345678901234567890\r\nPort=4000\r\n",
            Settings{kFile | kTime | TAVRO_OPT_SERVER_LINK, 4, 4000, 1024, 0, "123456789012345"}},
        IniCase{"Numbers",
                "[Options]\r\nLocal File Cache Size=2\r\nMaxBufLines=-3\r\nPreciseTime=1\r\n",
                Settings{kFile | kTime, 2, 36888, 0xFFFFFFFDu, 1, "127.0.0.1"}},
        IniCase{"NonNumericValuesGiveZero",
                "[Options]\r\nLocal Log Time=yes\r\nMaxBufLines=many\r\n[Server]\r\nPort=x\r\n",
                Settings{kFile, 4, 0, 0, 0, "127.0.0.1"}},
        IniCase{"Utf8Bom", "\xEF\xBB\xBF[Options]\r\nMaxBufLines=5\r\n",
                Settings{kFile | kTime, 4, 36888, 5, 0, "127.0.0.1"}}),
    [](const ::testing::TestParamInfo<IniCase>& i) { return std::string(i.param.name); });

TEST(IniLocation, ConfigurationComesFromTheLibraryFolderNotTheHostFolder)
{
    // The test executable's folder has no Tavro.ini; the copy's folder has.
    LoadedCopy copy("[Options]\r\nMaxBufLines=77\r\n");
    EXPECT_EQ(77u, copy.Read().lines);
    // With an ini beside the test program, the 77 above would no longer show which folder was
    // read.
    EXPECT_FALSE(FileExists(ExeDirectory() + L"\\Tavro.ini"));
}

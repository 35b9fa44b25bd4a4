// A host that ends without Close while its lines wait for the disk: the exit
// path (and the crash path) writes UTF-8 text and JSON lines in the form
// Tavro.ini chose, every
// message whole (CJK, an emoji and a lone surrogate through the raw and the
// formatted wide paths, and dumps), each with the local time of its call.
#include "CLoadedTavro.h"
#include "CTestDir.h"
#include "CUnixMount.h"
#include "TavroTestSupport.h"

using namespace tavro_test;

namespace
{
const char kMixedUtf8[] = "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD ";
const long kMessages = 3000;

struct ExitFormCase
{
    const char* name;
    const char* ini;
    bool json;
    const wchar_t* how; // the exit host's way: ExitProcess, or a crash
};

class ExitForm : public ::testing::TestWithParam<ExitFormCase>
{
protected:
    // Runs TavroExitHost's "wide" way from a copy in folder: its exit code.
    static int RunWideHost(const std::wstring& folder, const std::string& ini,
                           const std::wstring& log, const wchar_t* how)
    {
        if (CLoadedTavro::CopyInto(folder, ini.c_str(), ini.size()).empty() ||
            !CopyFileW((ExeDirectory() + L"\\TavroExitHost.exe").c_str(),
                       (folder + L"\\TavroExitHost.exe").c_str(), FALSE))
            return -3;
        std::wstring line = L"\"" + folder + L"\\TavroExitHost.exe\" " + how + L" \"" + log +
                            L"\" " + std::to_wstring(kMessages) + L" 4";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &process))
            return -2;
        CloseHandle(process.hThread);
        DWORD code = DWORD(-1);
        if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
            GetExitCodeProcess(process.hProcess, &code);
        else
            TerminateProcess(process.hProcess, 99);
        CloseHandle(process.hProcess);
        return int(code);
    }
};

// The text of message i as the host logs it, in UTF-8.
std::string Expected(long i)
{
    char number[16];
    snprintf(number, sizeof number, "%07ld", i);
    return std::string(kMixedUtf8) + number + (i % 3 == 1 ? " \"fmt\"" : "");
}

// The local time "YYYY-MM-DD?hh:mm:ss" at text (either form's separator) in
// FILETIME ticks, or 0 when it is no such time.
uint64_t SecondAt(const char* text)
{
    unsigned y, mo, d, h, mi, sec;
    char between;
    if (sscanf(text, "%4u-%2u-%2u%c%2u:%2u:%2u", &y, &mo, &d, &between, &h, &mi, &sec) != 7)
        return 0;
    SYSTEMTIME t = {WORD(y), WORD(mo), 0, WORD(d), WORD(h), WORD(mi), WORD(sec), 0};
    FILETIME ft;
    if (!SystemTimeToFileTime(&t, &ft))
        return 0;
    return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

uint64_t LocalNow()
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    t.wMilliseconds = 0;
    FILETIME ft;
    SystemTimeToFileTime(&t, &ft);
    return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// text as a JSON string value holds it (quotes are its only escape here).
std::string JsonEscaped(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '"' ? std::string("\\\"") : std::string(1, c);
    return out;
}
} // namespace

TEST_P(ExitForm, TheExitPathWritesEveryMessageInTheChosenForm)
{
    const ExitFormCase& c = GetParam();
    CTestDir folder(CUnixMount::ToWindows("/tmp"));
    ASSERT_TRUE(folder.Valid());
    const std::wstring log = folder / L"exit.log";
    // Lines wait a minute for the disk: only the exit path writes them.
    const uint64_t started = LocalNow();
    const int code = RunWideHost(
        folder.Path(), std::string("[Options]\r\nFlush Interval=60000\r\n") + c.ini, log, c.how);
    // ExitProcess(7), or the crash's own code once the crash path has written.
    if (wcscmp(c.how, L"wide") == 0)
        ASSERT_EQ(7, code);
    else
        ASSERT_EQ(int(EXCEPTION_ACCESS_VIOLATION), code);
    const uint64_t ended = LocalNow() + 10000000; // the second it was read in, whole
    const std::string file = CTestDir::ReadAll(log);
    // Every line's time (the columns' and the JSON's) is the time of its call,
    // within the child's run: not a stamp the exit path left as it was.
    const std::string timeAt = c.json ? "\"time\":\"" : "\r\n[";
    long times = 0;
    for (size_t p = c.json ? file.find(timeAt) : 0; p != std::string::npos;
         p = file.find(timeAt, p + 1), ++times)
    {
        const uint64_t t = SecondAt(file.c_str() + p + (p || c.json ? timeAt.size() : 1));
        if (t < started || t > ended)
        {
            ADD_FAILURE() << "line time out of the run: " << file.substr(p, 40);
            break;
        }
    }
    EXPECT_EQ(kMessages, times);
    // Every text message in order, whole; the dumps between them.
    size_t at = 0;
    long found = 0, dumps = 0;
    for (long i = 0; i < kMessages; ++i)
    {
        if (i % 3 == 2)
        {
            const std::string dump =
                c.json ? "\"data\":\"225c0a\",\"length\":3" : "<-- 3(0x00000003)";
            const size_t next = file.find(dump, at);
            dumps += next != std::string::npos;
            at = next == std::string::npos ? at : next;
            continue;
        }
        const std::string want =
            c.json ? "\"text\":\"" + JsonEscaped(Expected(i)) + "\"}\r\n" : Expected(i) + "\r\n";
        const size_t next = file.find(want, at);
        if (next == std::string::npos)
        {
            ADD_FAILURE() << "message " << i << " is not in the file";
            break;
        }
        ++found;
        at = next + want.size();
    }
    EXPECT_EQ(kMessages - kMessages / 3, found);
    EXPECT_EQ(kMessages / 3, dumps);
    if (c.json)
    {
        size_t lines = 0;
        for (size_t p = file.find("\r\n"); p != std::string::npos; p = file.find("\r\n", p + 2))
            ++lines;
        EXPECT_EQ(size_t(kMessages), lines);
        ASSERT_EQ(0, CUnixMount::RunHelper("json-check " + CUnixMount::ToUnix(folder.Path())))
            << CTestDir::ReadAll(folder / L"json-check.out");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ExitForm,
    ::testing::Values(ExitFormCase{"Utf8Text", "File Encoding=utf-8\r\n", false, L"wide"},
                      ExitFormCase{"JsonLines", "Line Format=json\r\n", true, L"wide"},
                      ExitFormCase{"JsonLinesAfterACrash", "Line Format=json\r\n", true,
                                   L"widefault"}),
    [](const ::testing::TestParamInfo<ExitFormCase>& info)
    { return std::string(info.param.name); });

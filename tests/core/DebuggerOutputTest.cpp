// [Options] Debugger Output: a host run under a small debugger of this test
// (WaitForDebugEvent) sends every line of its log file to the debugger with
// the key at 1, and none with 0.
#include "TavroTestSupport.h"
#include <cstring>
#include <string>
#include <vector>

using namespace tavro_test;

namespace
{
void WriteText(const std::wstring& path, const char* text)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, text, DWORD(strlen(text)), &written, nullptr));
    CloseHandle(h);
}

std::wstring FromCodePage(const std::string& text, UINT codePage = CP_ACP)
{
    if (text.empty())
        return std::wstring();
    const int n = MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), &wide[0], n);
    return wide;
}

struct DebugRun
{
    bool ended = false;
    DWORD exitCode = 0xFFFFFFFF;
    std::vector<std::wstring> strings; // every OUTPUT_DEBUG_STRING_EVENT, in order
};

// Reads the string of an OUTPUT_DEBUG_STRING_EVENT out of the debuggee: wide
// or in its ANSI code page, as the system delivers it.
std::wstring ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info)
{
    const size_t chars = info.nDebugStringLength;
    if (chars == 0)
        return std::wstring();
    SIZE_T got = 0;
    if (info.fUnicode)
    {
        std::wstring text(chars, L'\0');
        if (!ReadProcessMemory(process, info.lpDebugStringData, &text[0], chars * 2, &got))
            return L"<unreadable>";
        text.resize(got / 2);
        return text.substr(0, text.find(L'\0'));
    }
    std::string text(chars, '\0');
    if (!ReadProcessMemory(process, info.lpDebugStringData, &text[0], chars, &got))
        return L"<unreadable>";
    text.resize(got);
    return FromCodePage(text.substr(0, text.find('\0')));
}

// Starts exe in folder as a debuggee and runs the debug loop until it ends.
DebugRun RunUnderDebugger(const std::wstring& exe, const std::wstring& folder)
{
    DebugRun run;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    std::wstring command = L"\"" + exe + L"\"";
    if (!CreateProcessW(exe.c_str(), &command[0], nullptr, nullptr, FALSE,
                        DEBUG_ONLY_THIS_PROCESS, nullptr, folder.c_str(), &si, &pi))
        return run;
    for (;;)
    {
        DEBUG_EVENT e;
        if (!WaitForDebugEvent(&e, 60000))
        {
            TerminateProcess(pi.hProcess, 99);
            break;
        }
        DWORD status = DBG_CONTINUE;
        switch (e.dwDebugEventCode)
        {
        case CREATE_PROCESS_DEBUG_EVENT:
            if (e.u.CreateProcessInfo.hFile)
                CloseHandle(e.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (e.u.LoadDll.hFile)
                CloseHandle(e.u.LoadDll.hFile);
            break;
        case OUTPUT_DEBUG_STRING_EVENT:
            run.strings.push_back(ReadDebugString(pi.hProcess, e.u.DebugString));
            break;
        case EXCEPTION_DEBUG_EVENT:
            // The loader's first breakpoint is ours to pass; any other
            // exception is the debuggee's own to handle.
            if (e.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                status = DBG_EXCEPTION_NOT_HANDLED;
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            run.ended = true;
            run.exitCode = e.u.ExitProcess.dwExitCode;
            break;
        default:
            break;
        }
        ContinueDebugEvent(e.dwProcessId, e.dwThreadId, status);
        if (run.ended)
            break;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return run;
}

struct DebuggerCase
{
    const char* name;
    const char* ini; // the Tavro.ini beside the debuggee's Tavro.dll
    bool sends;
    UINT fileCodePage; // of the log file
};

class DebuggerOutput : public ::testing::TestWithParam<DebuggerCase>
{
};

const DebuggerCase kDebuggerCases[] = {
    {"On", "[Options]\r\nDebugger Output=1\r\n", true, CP_ACP},
    {"OnUtf8File", "[Options]\r\nDebugger Output=1\r\nFile Encoding=utf-8\r\n", true, CP_UTF8},
    {"Off", "[Options]\r\nDebugger Output=0\r\n", false, CP_ACP},
    {"Default", "[Options]\r\n", false, CP_ACP},
};
} // namespace

// Proves: with the key at 1 the debugger receives the log file's text line by
// line (a long line in parts), each once and in order, wide text intact; with
// 0 (the default) it receives none of it.
TEST_P(DebuggerOutput, SendsTheFileLinesOnlyWhenSwitchedOn)
{
    CTestDir dir;
    const std::wstring bin = ExeDirectory();
    const std::wstring exe = dir / L"TavroDebuggee.exe";
    ASSERT_TRUE(CopyFileW((bin + L"\\TavroDebuggee.exe").c_str(), exe.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((bin + L"\\Tavro.dll").c_str(), (dir / L"Tavro.dll").c_str(), FALSE));
    WriteText(dir / L"Tavro.ini", GetParam().ini);

    const DebugRun run = RunUnderDebugger(exe, dir.Path());
    ASSERT_TRUE(run.ended);
    ASSERT_EQ(0u, run.exitCode);
    const std::wstring file =
        FromCodePage(ReadWholeFile(dir / L"Log\\debuggee.log"), GetParam().fileCodePage);
    ASSERT_NE(std::wstring::npos, file.find(L"[DBG         ] wide G\u00FCnter \u00E9t\u00E9\r\n"));

    // The strings the debuggee sent that are lines of the log.
    std::wstring received;
    size_t lines = 0;
    for (const std::wstring& s : run.strings)
        if (!s.empty() && file.find(s) != std::wstring::npos)
        {
            received += s;
            ++lines;
        }
    if (GetParam().sends)
    {
        EXPECT_EQ(file, received);
        // Six messages, the dump's two lines, and the long line's three parts
        // (a line goes in parts of at most 1024 characters).
        EXPECT_EQ(10u, lines);
        for (const std::wstring& s : run.strings)
        {
            if (!s.empty() && file.find(s) != std::wstring::npos)
            {
                EXPECT_TRUE(s.back() == L'\n' || s.size() == 1024) << "a line or a full part";
            }
        }
    }
    else
    {
        EXPECT_EQ(0u, lines) << "received: " << std::string(received.begin(), received.end());
    }
}

INSTANTIATE_TEST_SUITE_P(Ini, DebuggerOutput, ::testing::ValuesIn(kDebuggerCases),
                         [](const ::testing::TestParamInfo<DebuggerCase>& i)
                         { return std::string(i.param.name); });

// Running TavroExitHost (ExitHost.cpp) from a test and reading the file it
// leaves: HostFile counts each thread's messages in file order and the
// library's own notices. Used by one test thread at a time.
#pragma once
#include "CFileLines.h"
#include "CLoadedTavro.h"
#include "TavroTestSupport.h"
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tavro_test
{
// Starts TavroExitHost with arguments, from folder (empty: the test's own);
// its process handle, or null.
inline HANDLE StartExitHost(const std::wstring& arguments, const std::wstring& folder = L"")
{
    std::wstring line =
        L"\"" + (folder.empty() ? ExeDirectory() : folder) + L"\\TavroExitHost.exe\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return nullptr;
    CloseHandle(process.hThread);
    return process.hProcess;
}

// Waits for a started host: its exit code, or -1 when it didn't end within
// the time limit (it is then killed). Closes the handle.
inline int AwaitExitHost(HANDLE process, DWORD limitMs)
{
    DWORD code = DWORD(-1);
    if (WaitForSingleObject(process, limitMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(process, &code);
    else
        TerminateProcess(process, 99);
    CloseHandle(process);
    return int(code);
}

// Runs TavroExitHost with arguments; its exit code, -1 when it didn't end
// within the time limit (it is then killed), -2 when it didn't start.
inline int RunExitHost(const std::wstring& arguments, DWORD limitMs, DWORD* tookMs,
                       const std::wstring& folder = L"")
{
    const DWORD start = GetTickCount();
    HANDLE process = StartExitHost(arguments, folder);
    if (!process)
        return -2;
    const int code = AwaitExitHost(process, limitMs);
    *tookMs = GetTickCount() - start;
    return code;
}

// The arguments of TavroExitHost for a way, a file and a count (default cache).
inline std::wstring HostArguments(const wchar_t* how, const std::wstring& path, long messages,
                                  const std::wstring& name = L"")
{
    return std::wstring(how) + L" \"" + path + L"\" " + std::to_wstring(messages) + L" 4" +
           (name.empty() ? L"" : L" " + name);
}

// Copies TavroExitHost.exe and Tavro.dll into folder, with ini beside them.
inline bool CopyHostInto(const std::wstring& folder, const char* ini)
{
    return !CLoadedTavro::CopyInto(folder, ini, strlen(ini)).empty() &&
           CopyFileW((ExeDirectory() + L"\\TavroExitHost.exe").c_str(),
                     (folder + L"\\TavroExitHost.exe").c_str(), FALSE);
}

// The messages of the host's log file: per thread the numbers in file order,
// the lines that are not whole messages, and what the library's notices
// told: drops at the queue's bound, calls refused once the process was
// ending, records lost at exit.
struct HostFile
{
    std::vector<std::vector<long>> numbers = std::vector<std::vector<long>>(4);
    int broken = 0;
    uint64_t bytes = 0;
    uint64_t toldDropped = 0;
    uint64_t toldRefused = 0;
    uint64_t toldLost = 0;

    explicit HostFile(const std::wstring& path)
    {
        CFileLines::ForEach(path,
                            [&](const std::string& line)
                            {
                                bytes += line.size() + 2;
                                if (!Notice(line))
                                    Message(line);
                            });
    }
    // Thread t's numbers are 0, 1, 2, ... with none missing.
    bool Prefix(size_t t) const
    {
        for (size_t i = 0; i < numbers[t].size(); ++i)
            if (numbers[t][i] != long(i))
                return false;
        return true;
    }
    size_t Total() const
    {
        size_t total = 0;
        for (const auto& n : numbers)
            total += n.size();
        return total;
    }

private:
    // A notice line (after the 26 columns): true, and its count added.
    bool Notice(const std::string& line)
    {
        if (line.size() <= 26)
            return false;
        const char* text = line.c_str() + 26;
        unsigned long n = 0;
        char rest[64] = {};
        if (sscanf(text, "%lu messages were dropped: the queue was %63s", &n, rest) == 2 &&
            strcmp(rest, "full") == 0)
            toldDropped += n;
        else if (sscanf(text, "%lu messages were refused: the process was %63s", &n, rest) == 2 &&
                 strcmp(rest, "ending") == 0)
            toldRefused += n;
        else if (sscanf(text, "%lu messages were lost at %63s", &n, rest) == 2 &&
                 strcmp(rest, "exit") == 0)
            toldLost += n;
        else
            return false;
        return true;
    }
    void Message(const std::string& line)
    {
        int thread = -1;
        long number = -1;
        char tail[100] = {};
        if (line.size() != 26 + 91 ||
            sscanf(line.c_str() + 26, "x%d %7ld %80s", &thread, &number, tail) != 3 ||
            thread < 0 || thread > 3 || strlen(tail) != 80)
        {
            ++broken;
            return;
        }
        numbers[size_t(thread)].push_back(number);
    }
};
} // namespace tavro_test

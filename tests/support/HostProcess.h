// Runs a program (TavroHost.exe, or a helper host) inside a job object that
// ends every process of it, children included, when the test is done: no
// server outlives its test. One test thread uses it.
#pragma once
#include "CHandle.h"
#include <windows.h>
#include <psapi.h>
#include <cstring>
#include <string>

namespace net_test
{
class HostProcess
{
public:
    HostProcess(const std::wstring& exe, const std::wstring& arguments)
        : m_job(CreateJobObjectW(nullptr, nullptr))
    {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(m_job.Get(), JobObjectExtendedLimitInformation, &limits,
                                sizeof limits);
        std::wstring command = L"\"" + exe + L"\" " + arguments;
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        if (!CreateProcessW(exe.c_str(), &command[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                            nullptr, nullptr, &si, &pi))
            return;
        m_process.Reset(pi.hProcess);
        AssignProcessToJobObject(m_job.Get(), pi.hProcess);
        ResumeThread(pi.hThread);
        CloseHandle(pi.hThread);
    }
    ~HostProcess() { Kill(); }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    bool Started() const { return m_process.IsValid(); }

    // Ends every process of the job, and waits for the program itself.
    void Kill()
    {
        if (m_job)
            TerminateJobObject(m_job.Get(), 99);
        if (m_process)
            WaitForSingleObject(m_process.Get(), 10000);
    }

    // True with the exit code once the program has ended within ms.
    bool WaitExit(DWORD ms, DWORD* code = nullptr)
    {
        if (!m_process || WaitForSingleObject(m_process.Get(), ms) != WAIT_OBJECT_0)
            return false;
        if (code)
            GetExitCodeProcess(m_process.Get(), code);
        return true;
    }

    // The program's memory: working set and committed private bytes (the
    // test links psapi).
    PROCESS_MEMORY_COUNTERS Memory() const
    {
        PROCESS_MEMORY_COUNTERS m = {};
        m.cb = sizeof m;
        GetProcessMemoryInfo(m_process.Get(), &m, sizeof m);
        return m;
    }

    // Processes ever in the job (the program and what it started), and those
    // still running.
    DWORD TotalProcesses() const { return Accounting().TotalProcesses; }
    DWORD ActiveProcesses() const { return Accounting().ActiveProcesses; }

private:
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION Accounting() const
    {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info = {};
        QueryInformationJobObject(m_job.Get(), JobObjectBasicAccountingInformation, &info,
                                  sizeof info, nullptr);
        return info;
    }

    CNullHandle m_job;
    CNullHandle m_process;
};

inline std::wstring BinDirectory()
{
    wchar_t p[MAX_PATH];
    GetModuleFileNameW(nullptr, p, MAX_PATH);
    *wcsrchr(p, L'\\') = 0;
    return p;
}

// A copy of the build's TavroHost.exe in dir with a Tavro.ini of the given
// text beside it, so that the server reads that ini and writes its files
// under dir\Log\TavroHost unless the ini says otherwise. The copy's path.
inline std::wstring ServerCopy(const std::wstring& dir, const std::string& ini)
{
    const std::wstring exe = dir + L"\\TavroHost.exe";
    if (!CopyFileW((BinDirectory() + L"\\TavroHost.exe").c_str(), exe.c_str(), FALSE))
        return std::wstring();
    CFileHandle h(CreateFileW((dir + L"\\Tavro.ini").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, 0, nullptr));
    DWORD n = 0;
    if (!h || !WriteFile(h.Get(), ini.data(), DWORD(ini.size()), &n, nullptr))
        return std::wstring();
    return exe;
}

// The test program's file name without its extension: the process name its
// loggers introduce themselves with.
inline std::string ExeStem()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string name = strrchr(path, '\\') + 1;
    return name.substr(0, name.rfind('.'));
}

// TavroHost.exe of the build on port, writing into logDir, quitting after
// idleSeconds without a client.
inline std::wstring HostArguments(uint16_t port, const std::wstring& logDir, int idleSeconds,
                                  const std::wstring& more = L"")
{
    return L"--port " + std::to_wstring(port) + L" --idle-exit " + std::to_wstring(idleSeconds) +
           L" --log-dir \"" + logDir + L"\" " + more;
}
} // namespace net_test

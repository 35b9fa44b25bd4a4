/*
 * Starts a program with its standard output tied to an anonymous pipe, collects what it prints
 * until the pipe closes, then turns the lines that begin with "result " into key and number pairs.
 * Run does this in one blocking call and Get looks a key up in the pairs. CopyProgram prepares a
 * second executable whose path can be handed to Run.
 */
#include "CChildRunner.h"
#include <windows.h>
#include <cstdlib>
#include <cstring>

namespace
{
// Skips the text before the first space and splits the rest at spaces: "result rate=2.5 lost=0"
// gives rate 2.5 and lost 0. A field without '=' is dropped; a value strtod can't read becomes 0.
void ParseResult(const std::string& line, CChildRunner::Figures& figures)
{
    size_t at = line.find(' ');
    while (at != std::string::npos)
    {
        const size_t start = at + 1;
        at = line.find(' ', start);
        const std::string field = line.substr(start, at == std::string::npos ? at : at - start);
        const size_t eq = field.find('=');
        if (eq == std::string::npos)
            continue;
        figures.emplace_back(field.substr(0, eq), strtod(field.c_str() + eq + 1, nullptr));
    }
}

// The path of module (null: the program).
std::wstring ModulePath(HMODULE module)
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    // A path too long for the buffer is cut and reported as MAX_PATH characters, so that count is
    // treated as failure too.
    return n && n < MAX_PATH ? std::wstring(path, n) : std::wstring();
}

// folder\<file name of path>, copied from path.
bool CopyInto(const std::wstring& path, const std::wstring& folder, std::wstring* copy)
{
    if (path.empty())
        return false;
    *copy = folder + L"\\" + path.substr(path.find_last_of(L"\\/") + 1);
    return CopyFileW(path.c_str(), copy->c_str(), FALSE) != 0;
}
} // namespace

std::wstring CChildRunner::Self()
{
    return ModulePath(nullptr);
}

std::wstring CChildRunner::Library()
{
    const HMODULE library = GetModuleHandleW(L"Tavro.dll");
    // A null handle would make ModulePath name the program instead of the library.
    return library ? ModulePath(library) : std::wstring();
}

std::wstring CChildRunner::CopyProgram(const std::wstring& folder)
{
    std::wstring program, library;
    if (!CopyInto(Self(), folder, &program) || !CopyInto(Library(), folder, &library))
        return std::wstring();
    return program;
}

bool CChildRunner::Run(const std::wstring& arguments, Figures& figures, const std::wstring& program)
{
    figures.clear();
    const std::wstring self = program.empty() ? Self() : program;
    if (self.empty())
        return false;

    SECURITY_ATTRIBUTES sa;
    sa.nLength = sizeof sa;
    sa.lpSecurityDescriptor = nullptr;
    sa.bInheritHandle = TRUE;
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0))
        return false;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE errorOut = nullptr;
    // The child can use only inheritable handles, which this process's own error handle need not
    // be.
    DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(),
                    &errorOut, 0, TRUE, DUPLICATE_SAME_ACCESS);

    STARTUPINFOW si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = writeEnd;
    si.hStdError = errorOut;
    std::wstring commandLine = L"\"" + self + L"\" " + arguments;
    // CreateProcessW may write into the command line, so it gets a mutable, zero-terminated array.
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    PROCESS_INFORMATION pi;
    const BOOL started = CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &si, &pi);
    // The parent's write end must be closed before reading starts: while it is open the pipe never
    // ends and ReadFile would wait forever.
    CloseHandle(writeEnd);
    if (errorOut)
        CloseHandle(errorOut);
    if (!started)
    {
        CloseHandle(readEnd);
        return false;
    }

    std::string output;
    char chunk[4096];
    DWORD got = 0;
    // Reading comes before the wait for the process, since a child blocked on a full pipe would
    // never exit.
    while (ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got)
        output.append(chunk, got);
    CloseHandle(readEnd);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    size_t start = 0;
    while (start < output.size())
    {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::string l = output.substr(start, end - start);
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        if (l.compare(0, 7, "result ") == 0)
            ParseResult(l, figures);
        start = end + 1;
    }
    return !figures.empty();
}

// With duplicate keys the first one wins; value is left untouched when the key is missing.
bool CChildRunner::Get(const Figures& figures, const char* key, double* value)
{
    for (const auto& f : figures)
        if (f.first == key)
        {
            *value = f.second;
            return true;
        }
    return false;
}

// CChildRunner: runs this program again as a child process with the given
// arguments and reads the figures of its "result key=value ..." line from its
// standard output. A fresh process gives each run its own peak memory; a copy
// of the program beside a copy of Tavro.dll runs with that folder's Tavro.ini.
// Called on the controlling thread; it waits for the child to end.
#pragma once
#include <string>
#include <utility>
#include <vector>

class CChildRunner
{
public:
    typedef std::vector<std::pair<std::string, double>> Figures;

    // The full path of this program; empty when it can't be had.
    static std::wstring Self();
    // The full path of the Tavro.dll this program runs with; empty when it
    // can't be had.
    static std::wstring Library();
    // Copies this program and the Tavro.dll it runs with into folder; the
    // copy's full path, or empty when either can't be copied.
    static std::wstring CopyProgram(const std::wstring& folder);
    // Runs program (empty: this program) with arguments. False when the
    // child could not be started or printed no result line.
    static bool Run(const std::wstring& arguments, Figures& figures,
                    const std::wstring& program = std::wstring());
    static bool Get(const Figures& figures, const char* key, double* value);
};

// CChildRunner: runs this program again as a child process with the given
// arguments and reads the figures of its "result key=value ..." line from its
// standard output. A fresh process gives each run its own peak memory. Called
// on the controlling thread; it waits for the child to end.
#pragma once
#include <string>
#include <utility>
#include <vector>

class CChildRunner
{
public:
    typedef std::vector<std::pair<std::string, double>> Figures;

    // False when the child could not be started or printed no result line.
    static bool Run(const std::wstring& arguments, Figures& figures);
    static bool Get(const Figures& figures, const char* key, double* value);
};

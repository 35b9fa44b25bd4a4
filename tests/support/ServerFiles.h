// Reading the log server's files in the tests: the lines of the records apart
// from the server's own notes ("TavroHost: client 3 connected ..."), and the
// line a logger writes to its other sinks when its link ends. One test
// thread uses them.
#pragma once
#include "TavroTestSupport.h"
#include <sstream>
#include <string>
#include <vector>

namespace net_test
{
// The logger's line for a lost link, as a team reads it in its files.
const char kLinkLostText[] =
    "the link to the log server was lost; later records go to the other sinks only";

// How often what stands in text.
inline size_t CountOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A program or module name as the server's file names hold it.
inline std::wstring WideName(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

// A line the server wrote of its own into a client's file: no other line
// holds "TavroHost: " (a record's is written "TavroHost\x3a").
inline bool IsServerNote(const std::string& line)
{
    return line.find("TavroHost: ") != std::string::npos;
}

inline bool IsLinkLost(const std::string& line)
{
    return line.find(kLinkLostText) != std::string::npos;
}

// The lines of text (without their CR LF).
inline std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(line);
    }
    return out;
}

// The lines of a server file's text that are records; its notes go to notes.
inline std::vector<std::string> RecordLines(const std::string& text,
                                            std::vector<std::string>* notes = nullptr)
{
    std::vector<std::string> out;
    for (const std::string& line : SplitLines(text))
    {
        if (!IsServerNote(line))
            out.push_back(line);
        else if (notes)
            notes->push_back(line);
    }
    return out;
}
// Waits (up to ms) until the server's file holds n record lines; those lines
// (its notes then go to notes).
inline std::vector<std::string> WaitRecordLines(const std::wstring& file, size_t n,
                                                DWORD ms = 60000,
                                                std::vector<std::string>* notes = nullptr)
{
    std::vector<std::string> lines;
    tavro_test::WaitFor(
        [&]
        {
            lines = RecordLines(tavro_test::ReadWholeFile(file));
            return lines.size() >= n;
        },
        ms);
    if (notes)
        RecordLines(tavro_test::ReadWholeFile(file), notes);
    return lines;
}
} // namespace net_test

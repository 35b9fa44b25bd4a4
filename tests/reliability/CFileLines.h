// CFileLines reads a log file line by line in pieces, so that files larger
// than the test wants to hold are checked as they are read. Used by one
// thread, after the logger has closed the file.
#pragma once
#include <functional>
#include <string>

class CFileLines
{
public:
    // Calls line for each line without its CR LF (a last line without one
    // included); false when the file can't be read.
    static bool ForEach(const std::wstring& path,
                        const std::function<void(const std::string&)>& line);
    // Calls piece for each piece of the file as it is read; false when the
    // file can't be read.
    static bool ForEachPiece(const std::wstring& path,
                             const std::function<void(const char*, size_t)>& piece);
};

// CUtility is the stateless base of the logger: helpers that need no member
// data. Any thread may call them; they take no lock and share nothing, and two
// processes creating the same directory at once both succeed.
#pragma once
#include <windows.h>

class CUtility
{
public:
    CUtility() = default;
    virtual ~CUtility();

    // Creates the directory and every missing parent, top down. Returns 1 when
    // the directory exists afterwards, 0 otherwise (null, empty or relative
    // input, more than 259 characters, or a level that is a file or can't be
    // created).
    [[nodiscard]] static int CreateDirectories(const wchar_t* directory);
};

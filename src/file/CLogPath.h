// CLogPath turns the log path of the open parameters into the full path of the
// log file and creates its directory. Called on the host's thread inside the
// logger's Open; it keeps no state and takes no lock (the caller owns the output).
#pragma once
#include <windows.h>

class CLogPath
{
public:
    static constexpr DWORD kFlagDateTime = 0x1; // name gets _yyyy_mm_dd_hh_mm_ss_mmm
    static constexpr DWORD kFlagDate = 0x2;     // name gets _yyyy_mm_dd (0x1 wins)

    // The date suffix of a name, _YYYY_MM_DD, with its NUL; returns its length.
    static int FormatDaySuffix(const SYSTEMTIME& day, wchar_t (&suffix)[16]);

    // Resolves inputPath (at most 259 characters and a NUL, "/" or "\"
    // separators) against moduleDirectory (no trailing backslash) into
    // resolved, at most 259 characters and a NUL; longer results are cut.
    // Relative paths go under the module directory (a bare name into its Log
    // folder), ".log" is the default extension, and fileFlags add the date
    // suffix to relative paths only. The directory of the result is created
    // with its missing parents. now pins the suffix time (local time when
    // null). *namedForDay (when given) tells whether the name got the date
    // suffix alone, *namedForTime (when given) whether it got the date and
    // time suffix. Returns resolved, or null when inputPath or
    // moduleDirectory is null or either has no NUL within 260 characters.
    static wchar_t* ResolveLogPath(const wchar_t* inputPath, DWORD fileFlags,
                                   const wchar_t* moduleDirectory, wchar_t (&resolved)[MAX_PATH],
                                   const SYSTEMTIME* now = nullptr, bool* namedForDay = nullptr,
                                   bool* namedForTime = nullptr);
};

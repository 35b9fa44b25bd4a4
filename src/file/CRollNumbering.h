// CRollNumbering: the names of one log's files: the path Open was given (or
// the current day's), its numbered roll-over files name_N.ext beside it, the
// highest N in its folder and whether another handle writes one of them now.
// The thread that writes the log sets the path; CopyPath may run on any
// thread: m_pathLock is held while the path is written or copied.
#pragma once
#include "CHandle.h"
#include "CSimpleLock.h"
#include <windows.h>
#include <cstddef>
#include <cstdint>

class CRollNumbering
{
public:
    CRollNumbering();
    CRollNumbering(const CRollNumbering&) = delete;
    CRollNumbering& operator=(const CRollNumbering&) = delete;

    // Takes path (at most 259 characters) as the log's first file; false,
    // leaving no path, when it is longer.
    [[nodiscard]] bool SetPath(const wchar_t* path);
    // The path, "" before the first SetPath. For the thread that sets it.
    const wchar_t* Path() const { return m_fullPath; }
    // The path's file-name part.
    const wchar_t* FileName() const { return m_fileName; }
    // Copies Path() and its NUL into destination of destinationChars wide
    // characters: 1, or 0 without writing when it doesn't fit or is null.
    // Any thread.
    [[nodiscard]] int CopyPath(wchar_t* destination, size_t destinationChars) const;

    // name_N.ext beside the first file; false when it would not fit in MAX_PATH.
    [[nodiscard]] bool BuildName(int index, wchar_t (&name)[MAX_PATH]) const;
    // Largest N after "name_" in the names of the files beside the log file.
    int HighestIndexInDirectory() const;
    // True when another handle writes name_N.ext now (another process's logger).
    bool IsWrittenNow(int index) const;
    // Create mode: creates name_N.ext (replacing one that exists); append mode
    // opens or creates it for appending, and *size gets its real size (0 in
    // create mode). Invalid on failure or when the name doesn't fit.
    CFileHandle OpenNumbered(int index, bool append, uint64_t* size) const;
    // Opens path for the log as CreateFileW with creationDisposition would,
    // the handle never inherited (a program the host starts can't keep it).
    static CFileHandle OpenPath(const wchar_t* path, DWORD creationDisposition, DWORD share);

private:
    wchar_t m_fullPath[MAX_PATH];
    wchar_t m_fileName[MAX_PATH];
    mutable CSimpleLock m_pathLock;
};

// CLogRetention deletes the oldest files of one log beyond a number: only
// names that its CLogNameSet calls the log's own, never the file being
// written; oldest day first, then by last write, then by roll-over number.
// Runs on the thread that rolls the log over (the worker, or the host inside
// Open); it keeps nothing between passes but the number, and takes no lock.
#pragma once
#include "CLogNameSet.h"
#include <windows.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CLogRetention
{
public:
    static constexpr DWORD kLargestMaxFiles = 100000;
    // How long one pass may spend deleting before it leaves the rest.
    static constexpr DWORD kDeleteBudgetMs = 50;

    CLogRetention() : m_maxFiles(0) {}

    // Files kept beside the one being written; 0 keeps all. Larger values
    // count as kLargestMaxFiles.
    void SetMaxFiles(DWORD maxFiles)
    {
        m_maxFiles = maxFiles < kLargestMaxFiles ? maxFiles : kLargestMaxFiles;
    }
    DWORD MaxFiles() const { return m_maxFiles; }

    // Lists folder (directoryLength characters, ending in a backslash) and
    // deletes the files of names but current (a file name) beyond the
    // MaxFiles() newest. A file that can't be deleted now (a reader holds it
    // open) stays, and the next pass tries again; so does the rest when the
    // pass has spent its budget. Returns the number of files deleted.
    size_t Prune(const wchar_t* directory, size_t directoryLength, const CLogNameSet& names,
                 const wchar_t* current) const;

    // One file of a log, as a listing finds it.
    struct SOwnFile
    {
        std::wstring name; // the file name, without the folder
        uint32_t date;     // the day its name carries (0: none)
        uint32_t number;   // its roll-over number (0: none)
        uint64_t written;  // last write, in FILETIME ticks
        uint64_t size;     // bytes
    };
    // The files of folder (ending in a backslash) that names calls the log's
    // own, folders left out. Empty when the folder can't be listed; throws
    // std::bad_alloc when memory runs out (callers leave the pass then).
    static std::vector<SOwnFile> ListOwnFiles(const std::wstring& folder, const CLogNameSet& names);
    // Deletes files[from, to) of folder in that order until kDeleteBudgetMs
    // have passed; a file that can't be deleted now stays. The number deleted.
    static size_t DeleteWithinBudget(const std::wstring& folder,
                                     const std::vector<SOwnFile>& files, size_t from, size_t to);

private:
    DWORD m_maxFiles;
};

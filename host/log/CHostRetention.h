// CHostRetention: the history the server keeps of one of its logs (name.log
// and its numbered files name_N.log), counted by size: the newest files
// beside the one written stay while the newer ones hold less than Max Files
// times the size limit, so files a connection barely wrote to never push out
// full ones. Server thread only; keeps only its settings, no lock.
#pragma once
#include "CLogNameSet.h"
#include "CLogRetention.h"
#include <windows.h>
#include <cstddef>
#include <cstdint>
#include <string>

class CHostRetention
{
public:
    CHostRetention();

    // The log whose first file is path (folder\stem.ext); maxFiles full files
    // of sizeLimitMiB each are kept beside the one written. maxFiles 0 or
    // sizeLimitMiB 0 (no roll-over) keeps all. False, keeping all, when the
    // name can't be had.
    bool Set(const std::wstring& path, uint32_t maxFiles, DWORD sizeLimitMiB);

    // The path of the log's file numbered index (0: the first file); empty
    // before Set or without memory.
    std::wstring PathOf(int index) const;

    // Lists the folder and deletes, oldest first (by last write, then number),
    // the log's files beyond the newest whose sizes, summed from the newest,
    // reach the budget; current (the file index written now) always stays. A
    // file that can't be deleted now stays for the next pass, as does the rest
    // when the pass spent its budget. The number of files deleted.
    size_t Prune(int current) const;

private:
    std::wstring m_folder; // with its trailing backslash
    std::wstring m_stem;
    std::wstring m_extension;
    CLogNameSet m_names;
    uint64_t m_budget; // bytes of history kept beside the current file; 0 keeps all
};

// CDailyName names the files of a log that gets a file each day: the path of
// the current day's file (folder\stem_YYYY_MM_DD.ext), the day it is for, and
// the path for a later day. Owned by the log file; used by the thread that
// writes it (the host inside Open, then the worker), without a lock.
#pragma once
#include "CLogNameSet.h"
#include <windows.h>
#include <cstdint>

class CDailyName
{
public:
    CDailyName();

    // path: the file that the log path resolution named for day. True when
    // its name ends in that day's _YYYY_MM_DD before the extension (it then
    // follows later days); false leaves it inactive.
    [[nodiscard]] bool Start(const wchar_t* path, const SYSTEMTIME& day);
    void Stop() { m_day = 0; }
    bool IsActive() const { return m_day != 0; }

    // True when stamp (a local time) lies on a later day than the current
    // file's. An earlier day never counts: a clock put back keeps the file.
    bool IsLater(const SYSTEMTIME& stamp) const { return m_day && DayOf(stamp) > m_day; }
    // Moves on to stamp's day: path gets the file for it. False (and
    // inactive) when that path doesn't fit in MAX_PATH characters.
    [[nodiscard]] bool Advance(const SYSTEMTIME& stamp, wchar_t (&path)[MAX_PATH]);

    // The names of every day's files of this log.
    [[nodiscard]] bool NameSet(CLogNameSet* names) const;

    // YYYYMMDD.
    static uint32_t DayOf(const SYSTEMTIME& t)
    {
        return uint32_t(t.wYear) * 10000u + uint32_t(t.wMonth) * 100u + t.wDay;
    }

private:
    wchar_t m_prefix[MAX_PATH]; // folder\stem
    wchar_t m_extension[MAX_PATH];
    size_t m_prefixLength;
    size_t m_stemOffset; // where the stem starts in m_prefix
    uint32_t m_day;      // YYYYMMDD of the current file, 0 when inactive
};

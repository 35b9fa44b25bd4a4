// CLevelOverride: the level that the [Options] keys "Level Override" and
// "Level Override Until" of Tavro.ini set for running loggers, read from the
// keys' text, and whether it holds at a given local time. A value; any thread.
#pragma once
#include <windows.h>
#include <cstdint>

class CLevelOverride
{
public:
    static constexpr unsigned kHighestLevel = 5;

    CLevelOverride() : m_level(0), m_end(0), m_broken(false) {}

    // From the keys' text; null or empty means the key is missing. A level
    // is a decimal number, clamped to 0 to kHighestLevel (0: no override;
    // text that is no number counts as 0). An end is local time
    // "YYYY-MM-DD hh:mm" (spaces around it are ignored); any other end text
    // makes the override broken: it is not used.
    static CLevelOverride Parse(const wchar_t* level, const wchar_t* until);

    unsigned Level() const { return m_level; }
    bool HasEnd() const { return m_end != 0; }
    bool IsBroken() const { return m_broken; }
    // True when the override applies at local time now: a level is set, its
    // end text was good and now lies before the end (minute of the end not
    // included).
    bool HoldsAt(const SYSTEMTIME& now) const;
    // The end as "YYYY-MM-DD hh:mm"; empty without an end.
    void FormatEnd(char (&text)[20]) const;

    bool operator==(const CLevelOverride& other) const
    {
        return m_level == other.m_level && m_end == other.m_end && m_broken == other.m_broken;
    }
    bool operator!=(const CLevelOverride& other) const { return !(*this == other); }

    // YYYYMMDDhhmm of a local time, for comparing with the end.
    static uint64_t MinuteOf(const SYSTEMTIME& t);

private:
    unsigned m_level;
    uint64_t m_end; // YYYYMMDDhhmm, 0 without an end
    bool m_broken;
};

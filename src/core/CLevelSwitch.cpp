/*
 * Tracks whether an override is in force and writes a log line only when that state or the setting
 * changes. While one holds, the new setting is compared with m_applied; m_seen keeps a broken
 * setting from being reported on each Update.
 */
#include "CLevelSwitch.h"
#include <cstdio>

unsigned CLevelSwitch::Restart(unsigned own)
{
    m_own = own;
    m_holding = false;
    m_applied = CLevelOverride();
    m_seen = CLevelOverride();
    return Current();
}

unsigned CLevelSwitch::Update(const CLevelOverride& setting, const SYSTEMTIME& now,
                              char (&line)[kLineChars])
{
    line[0] = '\0';
    if (setting.HoldsAt(now))
    {
        if (!m_holding || setting != m_applied)
        {
            const unsigned level = setting.Level();
            // Compared with the own level, not the previous override: with own level 1, going from
            // 4 to 3 still says "raised".
            const char* how = level > m_own ? "raised" : level < m_own ? "lowered" : "set";
            char end[20];
            setting.FormatEnd(end);
            if (*end)
                snprintf(line, kLineChars, "level %s to %u until %s by Tavro.ini", how, level, end);
            else
                snprintf(line, kLineChars, "level %s to %u by Tavro.ini", how, level);
        }
        m_holding = true;
        m_applied = setting;
    }
    else if (m_holding)
    {
        // Reached when the end passes, the level key goes or the end text turns bad; Current then
        // gives m_own.
        m_holding = false;
        snprintf(line, kLineChars, "level back to %u", m_own);
    }
    else if (setting.IsBroken() && setting != m_seen)
    {
        snprintf(line, kLineChars,
                 "Level Override %u in Tavro.ini not used: Level Override Until is not "
                 "YYYY-MM-DD hh:mm",
                 setting.Level());
    }
    m_seen = setting;
    return Current();
}

// CLevelSwitch decides a logger's level from its own level (set by Open and
// property 2) and the override that Tavro.ini holds, and words each change of
// the override for the log. A value without a lock: its owner calls it under
// the logger's level lock, from host threads and the worker.
#pragma once
#include "CLevelOverride.h"
#include <cstddef>

class CLevelSwitch
{
public:
    static constexpr size_t kLineChars = 128;

    explicit CLevelSwitch(unsigned own) : m_own(own), m_holding(false) {}

    // The level messages pass at: the override while it holds, else the own level.
    unsigned Current() const { return m_holding ? m_applied.Level() : m_own; }
    unsigned Own() const { return m_own; }
    // True while an override with an end time holds.
    bool HoldsUntilAnEnd() const { return m_holding && m_applied.HasEnd(); }

    // A new own level (property 2): what the logger returns to when the
    // override ends. Returns Current().
    unsigned SetOwn(unsigned level)
    {
        m_own = level;
        return Current();
    }
    // Open: a new own level, and no override seen yet, so that the next
    // Update words the one that holds.
    unsigned Restart(unsigned own);

    // The override as Tavro.ini now has it, at local time now. Returns
    // Current(); line gets the text for the log when the override began,
    // changed or ended, or a broken one appeared ("" otherwise):
    // "level raised to 3 until 2026-12-24 18:00 by Tavro.ini",
    // "level raised to 3 by Tavro.ini", "level back to 1".
    unsigned Update(const CLevelOverride& setting, const SYSTEMTIME& now, char (&line)[kLineChars]);

private:
    unsigned m_own;
    bool m_holding;           // m_applied holds now
    CLevelOverride m_applied; // the override in force (when holding)
    CLevelOverride m_seen;    // the setting of the last Update
};

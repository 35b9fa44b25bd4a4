// CRelaySpoolState: the spool's relay.state file: the number of the oldest
// message not taken, one past the newest written, and the counts of messages
// dropped and lost to damage not yet told, so that a restarted server knows
// where its messages stand. It owns the file's handle; the relay's worker
// thread alone uses it (through CRelaySpool), no lock.
#pragma once
#include "CHandle.h"
#include <windows.h>
#include <cstdint>
#include <string>

class CRelaySpoolState
{
public:
    // Message numbers stay below this, so that no counter can wrap: at a
    // million messages a second it lasts 36000 years.
    static const uint64_t kLastNumber = uint64_t(1) << 60;

    struct Values
    {
        uint64_t taken;   // every message below this number is taken
        uint64_t next;    // one past the newest written; 0 when not known
        uint64_t dropped; // dropped and not yet told
        uint64_t damaged; // lost to damage and not yet told
    };

    // Opens (creates when missing) path for this process alone; false with
    // the reason in *why.
    [[nodiscard]] bool Open(const std::wstring& path, std::string* why);
    // What the file holds; false when it holds nothing whole (a new or
    // damaged file, or numbers out of range).
    [[nodiscard]] bool Read(Values* values);
    // Writes values over the file's; false when it can't be written.
    [[nodiscard]] bool Write(const Values& values);

private:
    CFileHandle m_file;
};

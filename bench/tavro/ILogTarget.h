// ILogTarget: one logging system under measurement, set up for one run.
// Open and Close run on the controlling thread; the logging calls on any
// number of benchmark threads at once, between the two.
#pragma once
#include "Tavro.h"
#include <string>

// ASCII text (the temporary folder's paths, the program's arguments) as
// narrow text; other characters are cut to their low byte.
inline std::string NarrowAscii(const std::wstring& w)
{
    std::string s;
    for (wchar_t c : w)
        s.push_back(static_cast<char>(c));
    return s;
}

struct TargetSetup
{
    std::wstring file;          // the log file (absolute); empty: no file sink
    unsigned level;             // current level: 3 passes the benchmark's messages, 1 filters them
    bool ring;                  // with level 1: keep a back-trace ring of the filtered messages
    TavroCallbackInfo callback; // Tavro only; callback null: none
};

class ILogTarget
{
public:
    virtual ~ILogTarget() {}
    // The name in the figures: "tavro", "spdlog-async", "spdlog-sync" or "quill".
    virtual const char* System() const = 0;
    // Whether the system keeps filtered messages in a back-trace ring
    // (setup.ring); the cases with the ring leave a system without one out.
    virtual bool HasRing() const { return true; }
    virtual bool Open(const TargetSetup& setup) = 0;
    // The logging calls return whether the system took the message: false
    // when it refused it (Tavro: the call's result 0, a full queue); spdlog
    // and Quill wait instead and take every one.
    // The 60-character text at level 3, logged as it is.
    [[nodiscard]] virtual bool Text(unsigned i) = 0;
    // The formatted line with i and i % 100000, through the exported call.
    [[nodiscard]] virtual bool Format(unsigned i) = 0;
    // The same through the logger interface (spdlog: the same call as Format).
    [[nodiscard]] virtual bool FormatInterface(unsigned i) = 0;
    // The 256-byte buffer as a hex dump.
    [[nodiscard]] virtual bool Buffer(unsigned i) = 0;
    // Delivers everything logged, then stops and closes the file; returns
    // when the last line is in the file.
    virtual void Close() = 0;
};

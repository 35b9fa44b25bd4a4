// CProcessFigures: a snapshot of what the process holds from the system (open
// handles, committed private bytes, used address space), taken before and
// after a run to show growth. Any thread may take one.
#pragma once
#include <cstdint>
#include <string>

class CProcessFigures
{
public:
    static CProcessFigures Now();

    unsigned long handles = 0;
    uint64_t privateBytes = 0;
    uint64_t addressSpace = 0;

    // "handles 57 -> 58 (+1), private 3.1 -> 3.2 MiB, address space ..."
    static std::string Compare(const CProcessFigures& before, const CProcessFigures& after);
};

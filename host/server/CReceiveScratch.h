// CReceiveScratch: the server thread's receive area, into which every
// client's bytes come first, and an aligned block for a record that lies
// unaligned in it. Both are record-heap blocks, taken at construction.
// Server thread only; no lock.
#pragma once
#include "LogRecord.h"
#include <cstdint>

class CReceiveScratch
{
public:
    static const uint32_t kSize = 256u << 10;

    CReceiveScratch();
    ~CReceiveScratch();
    CReceiveScratch(const CReceiveScratch&) = delete;
    CReceiveScratch& operator=(const CReceiveScratch&) = delete;

    [[nodiscard]] bool IsValid() const { return m_area && m_aligned; }
    char* Area() const { return m_area; }

    // A copy of the size bytes of a unit at unit (at most kSize) at an
    // aligned address, followed by four zero bytes as in a record of its own.
    const LogRecord* Aligned(const char* unit, uint32_t size);

private:
    char* m_area;
    char* m_aligned;
};

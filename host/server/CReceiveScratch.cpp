#include "CReceiveScratch.h"
#include "RecordHeap.h"
#include <cstring>

CReceiveScratch::CReceiveScratch()
    : m_area(static_cast<char*>(dlmalloc(kSize))),
      m_aligned(static_cast<char*>(dlmalloc(kSize + 4)))
{
}

CReceiveScratch::~CReceiveScratch()
{
    dlfree(m_area);
    dlfree(m_aligned);
}

const LogRecord* CReceiveScratch::Aligned(const char* unit, uint32_t size)
{
    if (size > kSize)
        return nullptr;
    memcpy(m_aligned, unit, size);
    memset(m_aligned + size, 0, 4);
    return reinterpret_cast<const LogRecord*>(m_aligned);
}

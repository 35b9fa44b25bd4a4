#include "CSystemRanges.h"
#include "HeapChunk.h"
#include <windows.h>

using heapchunk::HeapFault;

namespace
{
// The first and the last unit that [base, base + size) touches.
struct SUnitSpan
{
    uintptr_t first;
    uintptr_t last;
};

SUnitSpan UnitsOf(const char* base, size_t size)
{
    const uintptr_t start = reinterpret_cast<uintptr_t>(base);
    return {start >> CSystemRanges::kUnitShift, (start + size - 1) >> CSystemRanges::kUnitShift};
}
} // namespace

char* CSystemRanges::Map(size_t size, bool topDown) noexcept
{
    const DWORD type = MEM_RESERVE | MEM_COMMIT | (topDown ? MEM_TOP_DOWN : 0);
    char* p = static_cast<char*>(VirtualAlloc(nullptr, size, type, PAGE_READWRITE));
    if (p != nullptr)
        CountUnits(p, size, 1);
    return p;
}

bool CSystemRanges::Release(char* base, size_t size) noexcept
{
    // Every region of the range must be a whole committed allocation of its own, starting where
    // the previous one ended and ending inside the range. All are checked before any is released,
    // so a range that fails stays wholly allocated.
    MEMORY_BASIC_INFORMATION info;
    char* cursor = base;
    size_t left = size;
    while (left != 0)
    {
        if (VirtualQuery(cursor, &info, sizeof(info)) == 0)
            return false;
        if (info.BaseAddress != cursor || info.AllocationBase != cursor ||
            info.State != MEM_COMMIT || info.RegionSize > left)
            return false;
        cursor += info.RegionSize;
        left -= info.RegionSize;
    }
    cursor = base;
    left = size;
    while (left != 0)
    {
        if (VirtualQuery(cursor, &info, sizeof(info)) == 0)
            HeapFault();
        const size_t region = info.RegionSize;
        if (!VirtualFree(cursor, 0, MEM_RELEASE))
            HeapFault(); // part of the range is gone already: the heap can't go on
        CountUnits(cursor, region, -1);
        cursor += region;
        left -= region;
    }
    return true;
}

char* CSystemRanges::FirstAllocationFrom(char* at, char* end) const noexcept
{
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(at, &info, sizeof(info)) == 0)
        return end;
    if (info.AllocationBase == at)
        return at;
    char* next = static_cast<char*>(info.BaseAddress) + info.RegionSize;
    return next < end && next > at ? next : end;
}

bool CSystemRanges::OwnsRange(const char* base, size_t size) const noexcept
{
    const SUnitSpan units = UnitsOf(base, size);
    if (size == 0 || units.last < units.first)
        return false;
    for (uintptr_t u = units.first; u <= units.last; ++u)
        if (m_unitOwners[u] == 0)
            return false;
    return true;
}

void CSystemRanges::CountUnits(const char* base, size_t size, int delta) noexcept
{
    const SUnitSpan units = UnitsOf(base, size);
    for (uintptr_t u = units.first; u <= units.last; ++u)
        m_unitOwners[u] = uint8_t(m_unitOwners[u] + delta);
}

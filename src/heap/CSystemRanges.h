// CSystemRanges owns the record heap's traffic with the system's virtual memory: it maps ranges,
// returns them after checking that each is a whole allocation, and counts for every 64 KiB unit of
// the address space how many of the heap's ranges touch it. Called by CRecordHeap under its lock.
#pragma once
#include <cstddef>
#include <cstdint>

class CSystemRanges
{
public:
    static constexpr unsigned kUnitShift = 16;
    static constexpr unsigned kUnitCount = 1u << (32 - kUnitShift);

    // The object is plain data: zero-filled, it owns no range.

    // A committed read-write range of size bytes (MEM_TOP_DOWN with topDown), its units counted;
    // null when the system has none.
    [[nodiscard]] char* Map(size_t size, bool topDown) noexcept;
    // Returns [base, base + size) to the system if every region of it is a committed allocation
    // of its own that starts where the previous one ended; false (and the range stays wholly
    // allocated) otherwise. Ends the process if a release fails halfway.
    [[nodiscard]] bool Release(char* base, size_t size) noexcept;
    // The first allocation of the system that starts at or after at and before end; end if the
    // query fails or no allocation starts there.
    [[nodiscard]] char* FirstAllocationFrom(char* at, char* end) const noexcept;

    // Whether a range of the heap touches the unit of address a.
    [[nodiscard]] bool Owns(const void* a) const noexcept
    {
        return m_unitOwners[reinterpret_cast<uintptr_t>(a) >> kUnitShift] != 0;
    }
    // Whether ranges of the heap touch every unit of [base, base + size); false for size 0 or a
    // range that wraps.
    [[nodiscard]] bool OwnsRange(const char* base, size_t size) const noexcept;

private:
    // Adds delta to the count of every unit that [base, base + size) touches.
    void CountUnits(const char* base, size_t size, int delta) noexcept;

    uint8_t m_unitOwners[kUnitCount];
};

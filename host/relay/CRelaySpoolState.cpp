/*
 * Keeps four counters in one fixed-size, checksummed block at the start of a file. Open obtains
 * the handle that Read and Write share; both seek to the start first, so neither depends on where
 * the other left the file position. Read accepts the older 32-byte block as well as the 48-byte
 * one, while Write produces only the newer, so the first Write upgrades an old file in place.
 */
#include "CRelaySpoolState.h"
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace
{
#pragma pack(push, 4)
// relay.state of the first version: no next number, no damage count.
struct StateBlock1
{
    uint32_t magic;   // "TVRS"
    uint32_t version; // 1
    uint64_t taken;
    uint64_t dropped;
    uint32_t check; // of the words before it
    uint32_t reserved;
};
// relay.state as it is written now.
struct StateBlock2
{
    uint32_t magic;   // "TVRS"
    uint32_t version; // 2
    uint64_t taken;
    uint64_t dropped;
    uint64_t next;
    uint64_t damaged;
    uint32_t check; // of the words before it
    uint32_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(StateBlock1) == 32, "spool state 1 size");
static_assert(offsetof(StateBlock1, check) == 24, "spool state 1 check offset");
static_assert(sizeof(StateBlock2) == 48, "spool state 2 size");
static_assert(offsetof(StateBlock2, taken) == 8, "spool state 2 taken offset");
static_assert(offsetof(StateBlock2, next) == 24, "spool state 2 next offset");
static_assert(offsetof(StateBlock2, check) == 40, "spool state 2 check offset");

const uint32_t kMagic = 0x53525654; // "TVRS"

// FNV-1a.
uint32_t Check(const void* data, size_t n)
{
    uint32_t h = 2166136261u;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}
} // namespace

bool CRelaySpoolState::Open(const std::wstring& path, std::string* why)
{
    m_file.Reset(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (m_file)
        return true;
    char text[64];
    // The error code is fetched before the string work below, which may call the system and
    // replace it.
    snprintf(text, sizeof text, " (error %lu)", GetLastError());
    std::string narrow;
    for (wchar_t c : path)
        narrow += c < 128 ? char(c) : '?';
    *why = "can't open " + narrow + text;
    return false;
}

// The defaults (taken 1, the rest 0) are stored before anything is read, so a caller that gets
// false still holds numbers it can start from.
bool CRelaySpoolState::Read(Values* values)
{
    *values = Values{1, 0, 0, 0};
    StateBlock2 s = {};
    DWORD got = 0;
    LARGE_INTEGER zero = {};
    if (!m_file || !SetFilePointerEx(m_file.Get(), zero, nullptr, FILE_BEGIN) ||
        !ReadFile(m_file.Get(), &s, sizeof s, &got, nullptr) || s.magic != kMagic)
        return false;
    Values v = {s.taken, 0, s.dropped, 0};
    if (s.version == 1 && got >= sizeof(StateBlock1))
    {
        // An old file gives 32 bytes, a short read that is expected here. Its check sits at offset
        // 24, where the newer block keeps next, hence the copy into the old layout. next and
        // damaged stay 0.
        StateBlock1 old;
        memcpy(&old, &s, sizeof old);
        if (old.check != Check(&old, offsetof(StateBlock1, check)))
            return false;
    }
    else if (s.version == 2 && got == sizeof s && s.check == Check(&s, offsetof(StateBlock2, check)))
    {
        v.next = s.next;
        v.damaged = s.damaged;
    }
    else
        return false;
    // next equal to taken is fine: nothing is waiting. With taken 5, a next of 3 is refused, while
    // 0 passes as not known.
    if (v.taken == 0 || v.taken > kLastNumber || v.next > kLastNumber ||
        (v.next && v.next < v.taken))
        return false;
    *values = v;
    return true;
}

bool CRelaySpoolState::Write(const Values& values)
{
    // Zeroed first, so that reserved goes to disk as 0. The check must be computed last, over the
    // 40 bytes before it.
    StateBlock2 s = {};
    s.magic = kMagic;
    s.version = 2;
    s.taken = values.taken;
    s.dropped = values.dropped;
    s.next = values.next;
    s.damaged = values.damaged;
    s.check = Check(&s, offsetof(StateBlock2, check));
    LARGE_INTEGER zero = {};
    DWORD wrote = 0;
    return m_file && SetFilePointerEx(m_file.Get(), zero, nullptr, FILE_BEGIN) &&
           WriteFile(m_file.Get(), &s, sizeof s, &wrote, nullptr) && wrote == sizeof s;
}

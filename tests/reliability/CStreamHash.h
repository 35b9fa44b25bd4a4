// CStreamHash: a 64-bit FNV-1a digest and byte count of a byte stream fed in
// pieces, so that what the callback received and what the file holds can be
// compared without keeping either. One thread feeds it at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class CStreamHash
{
public:
    void Feed(const void* bytes, size_t length);
    uint64_t Digest() const { return m_digest; }
    uint64_t Bytes() const { return m_bytes; }
    bool operator==(const CStreamHash& other) const
    {
        return m_digest == other.m_digest && m_bytes == other.m_bytes;
    }

    // The digest of a whole file, read in pieces; false when it can't be read.
    static bool OfFile(const std::wstring& path, CStreamHash* out);

private:
    uint64_t m_digest = 1469598103934665603ull;
    uint64_t m_bytes = 0;
};

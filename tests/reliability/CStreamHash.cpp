/*
 * Folds bytes into a running digest, so how the stream is cut into pieces doesn't change the
 * result.
 */
#include "CStreamHash.h"
#include "CFileLines.h"
#include <windows.h>
#include <vector>

void CStreamHash::Feed(const void* bytes, size_t length)
{
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    uint64_t h = m_digest;
    for (size_t i = 0; i < length; ++i)
    {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    m_digest = h;
    m_bytes += length;
}

bool CStreamHash::OfFile(const std::wstring& path, CStreamHash* out)
{
    // Adds to what *out already holds, so a whole-file digest needs a fresh object.
    return CFileLines::ForEachPiece(path, [out](const char* bytes, size_t got)
                                    { out->Feed(bytes, got); });
}

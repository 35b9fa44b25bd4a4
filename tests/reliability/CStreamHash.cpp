#include "CStreamHash.h"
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
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    std::vector<char> buffer(1 << 20);
    DWORD got = 0;
    bool ok = true;
    for (;;)
    {
        if (!ReadFile(h, buffer.data(), DWORD(buffer.size()), &got, nullptr))
        {
            ok = false;
            break;
        }
        if (!got)
            break;
        out->Feed(buffer.data(), got);
    }
    CloseHandle(h);
    return ok;
}

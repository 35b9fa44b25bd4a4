/*
 * Reads a file in blocks of up to 1 MiB and passes each to a callback. The line reader is built on
 * the block reader and carries an unfinished line over in pending, so memory follows the longest
 * line and not the file size.
 */
#include "CFileLines.h"
#include <windows.h>
#include <vector>

bool CFileLines::ForEachPiece(const std::wstring& path,
                              const std::function<void(const char*, size_t)>& piece)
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
        // A successful read of zero bytes marks the end of the file; a short read doesn't, so the
        // loop goes on after one.
        if (!got)
            break;
        piece(buffer.data(), got);
    }
    CloseHandle(h);
    return ok;
}

bool CFileLines::ForEach(const std::wstring& path,
                         const std::function<void(const std::string&)>& line)
{
    std::string pending;
    const bool ok = ForEachPiece(path,
                                 [&](const char* bytes, size_t got)
                                 {
                                     size_t from = 0;
                                     for (size_t i = 0; i < got; ++i)
                                     {
                                         if (bytes[i] != '\n')
                                             continue;
                                         pending.append(bytes + from, i - from);
                                         // Looked for after the append, so a CR LF split between
                                         // blocks still loses its CR: "ab\r" followed by "\ncd"
                                         // delivers "ab".
                                         if (!pending.empty() && pending.back() == '\r')
                                             pending.pop_back();
                                         line(pending);
                                         pending.clear();
                                         from = i + 1;
                                     }
                                     pending.append(bytes + from, got - from);
                                 });
    // Also runs after a failed read, so line may get a cut-off line before false is returned.
    if (!pending.empty())
        line(pending);
    return ok;
}

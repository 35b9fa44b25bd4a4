#include "CRelaySpool.h"
#include "CUtility.h"
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace
{
#pragma pack(push, 4)
// In front of every message of a segment file.
struct RecordHeader
{
    uint32_t length; // bytes of the message behind the header
    uint32_t check;  // of the number and the message
    uint64_t number;
};
#pragma pack(pop)
static_assert(sizeof(RecordHeader) == 16, "spool record header size");
static_assert(offsetof(RecordHeader, number) == 8, "spool record number offset");
const uint64_t kMinSegment = 64u << 10;
const uint64_t kMaxSegment = 32u << 20;
const size_t kWriteChunk = 1u << 20; // buffered bytes written at once
const size_t kReadChunk = 256u << 10;

// FNV-1a.
uint32_t Check(const void* data, size_t n, uint32_t h = 2166136261u)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

uint32_t RecordCheck(uint64_t number, const char* message, uint32_t length)
{
    return Check(message, length, Check(&number, sizeof number));
}

// The number a segment file's name gives, or false for other names.
bool ParseSegmentName(const wchar_t* name, uint64_t* first)
{
    uint64_t v = 0;
    int i = 0;
    for (; i < 16; ++i)
    {
        const wchar_t c = name[i];
        unsigned d;
        if (c >= L'0' && c <= L'9')
            d = unsigned(c - L'0');
        else if (c >= L'a' && c <= L'f')
            d = unsigned(c - L'a' + 10);
        else if (c >= L'A' && c <= L'F')
            d = unsigned(c - L'A' + 10);
        else
            return false;
        v = v << 4 | d;
    }
    if (_wcsicmp(name + i, L".spool") != 0)
        return false;
    *first = v;
    return true;
}

std::string Narrow(const std::wstring& text)
{
    std::string narrow;
    for (wchar_t c : text)
        narrow += c < 128 && c >= 32 ? char(c) : '?';
    return narrow;
}

std::string Failure(const char* what, const std::wstring& path)
{
    char text[64];
    snprintf(text, sizeof text, " (error %lu)", GetLastError());
    return std::string(what) + " " + Narrow(path) + text;
}

bool SetFileEnd(HANDLE file, uint64_t size)
{
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

bool WriteWhole(HANDLE file, const char* data, size_t n)
{
    while (n)
    {
        DWORD wrote = 0;
        const DWORD chunk = n < (1u << 30) ? DWORD(n) : (1u << 30);
        if (!WriteFile(file, data, chunk, &wrote, nullptr) || wrote == 0)
            return false;
        data += wrote;
        n -= wrote;
    }
    return true;
}
} // namespace

CRelaySpool::CRelaySpool(const std::wstring& folder, uint64_t limitBytes, uint32_t maxMessage)
    : m_folder(folder), m_limit(limitBytes), m_maxMessage(maxMessage),
      m_segmentBytes(std::min(kMaxSegment, std::max(kMinSegment, limitBytes / 8))), m_bytes(0),
      m_next(1), m_taken(1), m_read(1), m_dropped(0), m_damaged(0), m_savedTaken(0),
      m_savedDropped(0), m_savedNext(0), m_savedDamaged(0),
      m_writeFirst(1), m_readSegment(0), m_readOffset(0), m_bufferAt(0), m_bufferEnd(0)
{
}

CRelaySpool::~CRelaySpool()
{
    (void)Flush(); // what fails is counted as dropped, and told at the next start
}

std::wstring CRelaySpool::SegmentPath(uint64_t first) const
{
    wchar_t name[32];
    swprintf(name, 32, L"\\%016llx.spool", static_cast<unsigned long long>(first));
    return m_folder + name;
}

uint64_t CRelaySpool::SegmentEnd(size_t i) const
{
    return i + 1 < m_segments.size() ? m_segments[i + 1].first : m_next;
}

bool CRelaySpool::Open(std::string* why)
{
    if (!CUtility::CreateDirectories(m_folder.c_str()))
    {
        *why = Failure("can't create the folder", m_folder);
        return false;
    }
    if (!m_state.Open(m_folder + L"\\relay.state", why))
        return false;
    CRelaySpoolState::Values state;
    const bool stateValid = m_state.Read(&state);
    m_taken = state.taken;
    m_dropped = state.dropped;
    m_damaged = state.damaged;

    WIN32_FIND_DATAW found;
    CFindHandle find(FindFirstFileW((m_folder + L"\\*.spool").c_str(), &found));
    std::vector<uint64_t> stray;
    if (find)
        do
        {
            uint64_t first = 0;
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                ParseSegmentName(found.cFileName, &first))
            {
                if (first > 0 && first < CRelaySpoolState::kLastNumber)
                    m_segments.push_back(
                        Segment{first, uint64_t(found.nFileSizeHigh) << 32 | found.nFileSizeLow});
                else
                    stray.push_back(first);
            }
        } while (FindNextFileW(find.Get(), &found));
    find.Reset();
    for (uint64_t first : stray)
        MoveAside(first, "its number lies beyond any the spool gives");
    std::sort(m_segments.begin(), m_segments.end(),
              [](const Segment& a, const Segment& b) { return a.first < b.first; });
    while (m_segments.size() > 1 && m_segments[1].first <= m_taken)
    {
        DeleteFileW(SegmentPath(m_segments.front().first).c_str());
        m_segments.pop_front();
    }
    if (!TakeUpSegments(stateValid ? state.next : 0, stateValid, why))
        return false;
    m_taken = std::max(m_taken, m_segments.front().first);
    m_next = std::max(m_next, m_segments.back().first);
    m_taken = std::min(m_taken, m_next);
    m_read = m_taken;
    m_writeFirst = m_next;
    m_bytes = 0;
    for (const Segment& s : m_segments)
        m_bytes += s.bytes;
    // Reading starts in the segment that holds the oldest message not taken;
    // the ones before it in that file are skipped.
    size_t at = 0;
    while (at + 1 < m_segments.size() && m_segments[at + 1].first <= m_taken)
        ++at;
    Seek(at, 0, m_taken);
    return OpenWriteFile(m_segments.back().bytes, why) && WriteState();
}

bool CRelaySpool::TakeUpSegments(uint64_t stateNext, bool stateValid, std::string* why)
{
    // An empty last segment must begin where the one before it ends (or
    // where the state says the next message goes): else it is no segment of
    // this spool, and its number would become the counter's.
    uint64_t endNumber = 0, endBytes = 0;
    while (!m_segments.empty())
    {
        if (!ScanSegment(m_segments.size() - 1, false, &endNumber, &endBytes, why))
            return false;
        if (endBytes > 0)
            break;
        const uint64_t first = m_segments.back().first;
        bool fits;
        if (m_segments.size() == 1)
            fits = !stateValid || first <= std::max(m_taken, stateNext);
        else
        {
            uint64_t before = 0, beforeBytes = 0;
            if (!ScanSegment(m_segments.size() - 2, false, &before, &beforeBytes, why))
                return false;
            fits = first == before || (stateNext && first == stateNext);
        }
        if (fits)
            break;
        m_segments.pop_back();
        MoveAside(first, "it is empty and continues no segment before it");
    }
    if (m_segments.empty())
    {
        // Every segment is gone: what the state knew of is lost.
        const uint64_t start = std::max(m_taken, stateNext);
        m_damaged += start - m_taken;
        m_taken = start;
        m_segments.push_back(Segment{start, 0});
        m_next = start;
        return true;
    }
    if (!ScanSegment(m_segments.size() - 1, true, &endNumber, &endBytes, why))
        return false;
    m_segments.back().bytes = endBytes;
    m_next = endNumber;
    if (stateNext > m_next)
    {
        // Messages the state knew of were cut from the end: a segment of
        // their own begins after them, and the reader counts them lost when
        // it comes to the cut.
        m_segments.push_back(Segment{stateNext, 0});
        DeleteFileW(SegmentPath(stateNext).c_str());
        m_next = stateNext;
    }
    return true;
}

void CRelaySpool::MoveAside(uint64_t first, const char* why)
{
    const std::wstring path = SegmentPath(first);
    const std::wstring name = path.substr(path.rfind(L'\\') + 1);
    std::string note = "moved the spool file " + Narrow(name) + " aside as " + Narrow(name) +
                       ".bad: " + why;
    if (!MoveFileExW(path.c_str(), (path + L".bad").c_str(), MOVEFILE_REPLACE_EXISTING))
    {
        char text[48];
        snprintf(text, sizeof text, " (it can't be renamed, error %lu; it is left out)",
                 GetLastError());
        note = "left the spool file " + Narrow(name) + " out: " + why + text;
    }
    try
    {
        m_notes.push_back(note);
    }
    catch (...)
    {
    }
}

bool CRelaySpool::ScanSegment(size_t i, bool cut, uint64_t* endNumber, uint64_t* endBytes,
                              std::string* why)
{
    const Segment& segment = m_segments[i];
    const std::wstring path = SegmentPath(segment.first);
    CFileHandle file(CreateFileW(path.c_str(), GENERIC_READ | (cut ? GENERIC_WRITE : 0),
                                 FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                 nullptr));
    if (!file)
    {
        *why = Failure("can't open", path);
        return false;
    }
    uint64_t expected = segment.first, end = 0;
    std::vector<char> buffer;
    for (;;)
    {
        RecordHeader h;
        DWORD got = 0;
        if (!ReadFile(file.Get(), &h, sizeof h, &got, nullptr) || got != sizeof h ||
            h.length > m_maxMessage || h.number != expected)
            break;
        buffer.resize(h.length);
        if (h.length &&
            (!ReadFile(file.Get(), buffer.data(), h.length, &got, nullptr) || got != h.length))
            break;
        if (h.check != RecordCheck(h.number, buffer.data(), h.length))
            break;
        end += sizeof h + h.length;
        ++expected;
    }
    if (cut && end != segment.bytes && !SetFileEnd(file.Get(), end))
    {
        *why = Failure("can't cut the torn end of", path);
        return false;
    }
    *endNumber = expected;
    *endBytes = end;
    return true;
}

bool CRelaySpool::OpenWriteFile(uint64_t size, std::string* why)
{
    const std::wstring path = SegmentPath(m_segments.back().first);
    m_writeFile.Reset(CreateFileW(path.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!m_writeFile || !SetFileEnd(m_writeFile.Get(), size))
    {
        if (why)
            *why = Failure("can't write", path);
        m_writeFile.Reset();
        return false;
    }
    return true;
}

void CRelaySpool::StartSegment()
{
    (void)Flush(); // a failure is counted; the worker's next Flush reports it
    m_writeFile.Reset();
    m_segments.push_back(Segment{m_next, 0});
    m_writeFirst = m_next;
    // A file of that name is a leftover of a lost run: it starts anew.
    DeleteFileW(SegmentPath(m_next).c_str());
}

void CRelaySpool::RemoveFront()
{
    m_bytes -= m_segments.front().bytes;
    if (m_readSegment == 0)
    {
        m_readFile.Reset();
        m_readOffset = 0;
        m_bufferAt = m_bufferEnd = 0;
    }
    else
        --m_readSegment;
    for (Handed& h : m_handed)
        --h.segment;
    DeleteFileW(SegmentPath(m_segments.front().first).c_str());
    m_segments.pop_front();
}

void CRelaySpool::DropOldest()
{
    const uint64_t end = m_segments[1].first;
    if (m_taken < end)
    {
        m_dropped += end - std::max(m_taken, m_segments[0].first);
        m_taken = end;
    }
    while (!m_handed.empty() && m_handed.front().number < end)
        m_handed.pop_front();
    if (m_read < end)
        m_read = end;
    RemoveFront();
}

void CRelaySpool::Append(const char* message, uint32_t length)
{
    if (length > m_maxMessage)
        length = m_maxMessage;
    const uint64_t bytes = sizeof(RecordHeader) + length;
    if (m_segments.back().bytes > 0 && m_segments.back().bytes + bytes > m_segmentBytes)
        StartSegment();
    while (m_bytes + bytes > m_limit && m_segments.size() > 1)
        DropOldest();
    if (m_writeBuffer.empty())
        m_writeFirst = m_next;
    RecordHeader h = {length, RecordCheck(m_next, message, length), m_next};
    m_writeBuffer.append(reinterpret_cast<const char*>(&h), sizeof h);
    m_writeBuffer.append(message, length);
    m_segments.back().bytes += bytes;
    m_bytes += bytes;
    ++m_next;
    if (m_writeBuffer.size() >= kWriteChunk)
        (void)Flush(); // a failure is counted; the worker's next Flush reports it
}

bool CRelaySpool::Flush()
{
    bool ok = true;
    if (!m_writeBuffer.empty())
    {
        const uint64_t before = m_segments.back().bytes - m_writeBuffer.size();
        if ((!m_writeFile && !OpenWriteFile(before, nullptr)) ||
            !WriteWhole(m_writeFile.Get(), m_writeBuffer.data(), m_writeBuffer.size()))
        {
            // What got out of a failed write is cut off again: the file ends
            // in whole messages, and the buffered ones count as dropped.
            if (m_writeFile)
                SetFileEnd(m_writeFile.Get(), before);
            m_writeFile.Reset();
            m_dropped += m_next - m_writeFirst;
            m_next = m_writeFirst;
            m_segments.back().bytes = before;
            m_bytes -= m_writeBuffer.size();
            ok = false;
        }
        m_writeBuffer.clear();
    }
    if (m_taken != m_savedTaken || m_dropped != m_savedDropped || m_next != m_savedNext ||
        m_damaged != m_savedDamaged)
        ok = WriteState() && ok;
    return ok;
}

bool CRelaySpool::WriteState()
{
    // Segments whose messages are all taken go first.
    while (m_segments.size() > 1 && m_segments[1].first <= m_taken)
        RemoveFront();
    if (!m_state.Write(CRelaySpoolState::Values{m_taken, m_next, m_dropped, m_damaged}))
        return false;
    m_savedTaken = m_taken;
    m_savedDropped = m_dropped;
    m_savedNext = m_next;
    m_savedDamaged = m_damaged;
    return true;
}

void CRelaySpool::Seek(size_t i, uint64_t offset, uint64_t number)
{
    if (i != m_readSegment)
        m_readFile.Reset();
    m_readSegment = i;
    m_readOffset = offset;
    m_read = number;
    m_bufferAt = m_bufferEnd = 0;
    if (m_readFile)
    {
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset);
        if (!SetFilePointerEx(m_readFile.Get(), at, nullptr, FILE_BEGIN))
            m_readFile.Reset();
    }
}

bool CRelaySpool::Fill(size_t n)
{
    if (m_bufferEnd - m_bufferAt >= n)
        return true;
    if (!m_readFile)
    {
        m_readFile.Reset(CreateFileW(SegmentPath(m_segments[m_readSegment].first).c_str(),
                                     GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(m_readOffset);
        if (!m_readFile || !SetFilePointerEx(m_readFile.Get(), at, nullptr, FILE_BEGIN))
        {
            m_readFile.Reset();
            return false;
        }
        m_bufferAt = m_bufferEnd = 0;
    }
    const size_t have = m_bufferEnd - m_bufferAt;
    if (m_bufferAt > 0)
    {
        memmove(m_readBuffer.data(), m_readBuffer.data() + m_bufferAt, have);
        m_bufferAt = 0;
        m_bufferEnd = have;
    }
    if (m_readBuffer.size() < std::max(n, kReadChunk))
        m_readBuffer.resize(std::max(n, kReadChunk));
    while (m_bufferEnd < n)
    {
        DWORD got = 0;
        if (!ReadFile(m_readFile.Get(), m_readBuffer.data() + m_bufferEnd,
                      DWORD(m_readBuffer.size() - m_bufferEnd), &got, nullptr) ||
            got == 0)
            return false;
        m_bufferEnd += got;
    }
    return true;
}

bool CRelaySpool::Next(const char** message, uint32_t* length, uint64_t* number)
{
    while (m_read < m_next)
    {
        // The reader sees only what reached the file.
        if (m_readSegment + 1 == m_segments.size() && !m_writeBuffer.empty())
            (void)Flush(); // what it couldn't write is no longer there to read
        if (m_read >= m_next)
            return false;
        const uint64_t end = SegmentEnd(m_readSegment);
        RecordHeader h;
        bool whole = Fill(sizeof h);
        if (whole)
        {
            memcpy(&h, m_readBuffer.data() + m_bufferAt, sizeof h);
            whole = h.length <= m_maxMessage && h.number < end && Fill(sizeof h + h.length) &&
                    h.check == RecordCheck(h.number, m_readBuffer.data() + m_bufferAt + sizeof h,
                                           h.length);
        }
        if (!whole)
        {
            if (m_readSegment + 1 == m_segments.size())
                return false; // the last file ends early: nothing more to read
            // The rest of a damaged or short file is lost; on to the next one.
            m_damaged += end - m_read;
            Seek(m_readSegment + 1, 0, end);
            if (m_handed.empty())
                m_taken = std::max(m_taken, m_read); // nothing before it is left to take
            continue;
        }
        const uint64_t offset = m_readOffset;
        const char* at = m_readBuffer.data() + m_bufferAt + sizeof h;
        m_bufferAt += sizeof h + h.length;
        m_readOffset += sizeof h + h.length;
        if (h.number < m_read)
            continue; // taken in an earlier run
        if (h.number > m_read)
        {
            m_damaged += h.number - m_read; // a gap in a damaged file
            if (m_handed.empty())
                m_taken = std::max(m_taken, h.number);
        }
        m_handed.push_back(Handed{h.number, m_readSegment, offset});
        m_read = h.number + 1;
        *message = at;
        *length = h.length;
        *number = h.number;
        return true;
    }
    return false;
}

void CRelaySpool::Taken(uint64_t number)
{
    if (number < m_taken || number >= m_read)
        return;
    m_taken = number + 1;
    while (!m_handed.empty() && m_handed.front().number <= number)
        m_handed.pop_front();
    // What lies between the last taken and the read cursor without being
    // handed out was skipped as damaged and already counted.
    if (m_handed.empty())
        m_taken = m_read;
}

void CRelaySpool::Rewind()
{
    if (m_handed.empty())
        return;
    const Handed h = m_handed.front();
    m_handed.clear();
    Seek(h.segment, h.offset, h.number);
}

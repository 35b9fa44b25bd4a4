/*
 * Collects received bytes in one growing block and cuts complete units from its front. The caller
 * receives into WritePointer's room, reports the count with Commit, then calls Next until it
 * returns kNeedMore. The unread bytes lie from m_start to m_end; Next leaves the size of an
 * incomplete unit in m_need, and the following WritePointer makes room for it. After kMalformed,
 * Next gives nothing else.
 */
#include "CRecordStream.h"
#include "RecordHeap.h"
#include <cstring>

namespace
{
const uint32_t kInitialBuffer = 1u << 20;
const uint32_t kMinRoom = 64u << 10; // below this the unread rest moves to the front
} // namespace

CRecordStream::CRecordStream(uint32_t maxPayload)
    : m_buffer(nullptr), m_capacity(0), m_start(0), m_end(0), m_need(0), m_helloSeen(false),
      m_broken(false), m_maxPayload(maxPayload), m_aligned(nullptr), m_alignedCapacity(0)
{
}

CRecordStream::~CRecordStream()
{
    dlfree(m_buffer);
    dlfree(m_aligned);
}

// Grows the block and moves the unread bytes to its front, so m_start becomes 0. On failure the
// old block and its offsets stay as they were.
bool CRecordStream::Reserve(uint32_t bytes)
{
    if (bytes <= m_capacity)
        return true;
    char* grown = static_cast<char*>(dlmalloc(bytes));
    if (!grown)
        return false;
    if (m_end > m_start)
        memcpy(grown, m_buffer + m_start, m_end - m_start);
    m_end -= m_start;
    m_start = 0;
    dlfree(m_buffer);
    m_buffer = grown;
    m_capacity = bytes;
    return true;
}

// May move or replace the block, so a record that Next returned in place must be finished with
// first. Once Next has said kNeedMore the room is above zero: the unit awaited is larger than what
// is buffered, and it fits behind m_start.
char* CRecordStream::WritePointer(uint32_t* room)
{
    if (m_start == m_end)
        m_start = m_end = 0;
    const uint32_t unit = m_need > kInitialBuffer ? m_need : kInitialBuffer;
    if (!Reserve(unit))
        return nullptr;
    // The unit being received must fit behind m_start, and a receive should
    // have a useful amount of room.
    if (m_start > 0 && (m_capacity - m_end < kMinRoom || m_start + unit > m_capacity))
    {
        memmove(m_buffer, m_buffer + m_start, m_end - m_start);
        m_end -= m_start;
        m_start = 0;
    }
    *room = m_capacity - m_end;
    return m_buffer + m_end;
}

void CRecordStream::Commit(uint32_t n)
{
    m_end += n;
}

CRecordStream::Unit CRecordStream::Next(const ClientHello** hello, const LogRecord** record)
{
    if (m_broken)
        return kMalformed;
    const uint32_t have = m_end - m_start;
    const char* p = m_buffer + m_start;
    if (!m_helloSeen)
    {
        m_need = kClientHelloSize;
        if (have < kClientHelloSize)
            return kNeedMore;
        uint32_t size;
        memcpy(&size, p, sizeof size);
        if (size != kClientHelloSize)
            return m_broken = true, kMalformed;
        // The hello is copied out so that it stays put while records arrive.
        static_assert(sizeof(ClientHello) <= kMinRoom, "hello fits the alignment block");
        if (!m_aligned)
        {
            m_aligned = static_cast<char*>(dlmalloc(kMinRoom));
            if (!m_aligned)
                return m_broken = true, kMalformed;
            m_alignedCapacity = kMinRoom;
        }
        // Unaligned records are copied to this same block, so the first of them overwrites the
        // hello.
        memcpy(m_aligned, p, kClientHelloSize);
        m_start += kClientHelloSize;
        m_need = 0;
        m_helloSeen = true;
        *hello = reinterpret_cast<const ClientHello*>(m_aligned);
        return kHello;
    }

    if (have < kLogRecordWireHeader)
    {
        m_need = kLogRecordWireHeader;
        return kNeedMore;
    }
    LogRecord header;
    memcpy(&header, p, kLogRecordWireHeader);
    // The length is checked before it is added to the header size, so m_maxPayload also bounds how
    // far a client can make the buffer grow.
    if (header.headerSize != kLogRecordHeaderSize || header.magic != kLogRecordMagic ||
        header.payloadLength > m_maxPayload ||
        (header.kind != kRecordText && header.kind != kRecordData))
        return m_broken = true, kMalformed;
    const uint32_t size = kLogRecordWireHeader + header.payloadLength;
    if (have < size)
    {
        m_need = size;
        return kNeedMore;
    }
    m_need = 0;
    m_start += size;
    // Records follow each other without padding: one of 61 bytes at an aligned address leaves the
    // next at remainder 1, and that one has to be copied.
    if ((reinterpret_cast<uintptr_t>(p) & 3) == 0)
    {
        *record = reinterpret_cast<const LogRecord*>(p);
        return kRecord;
    }
    // The header is read as a structure: give it an aligned copy. The block
    // keeps four spare bytes behind the payload, as a record of its own has.
    if (size + 4 > m_alignedCapacity)
    {
        char* grown = static_cast<char*>(dlmalloc(size + 4));
        if (!grown)
            return m_broken = true, kMalformed;
        // The old contents need no copying, as the whole record is written over them next.
        dlfree(m_aligned);
        m_aligned = grown;
        m_alignedCapacity = size + 4;
    }
    memcpy(m_aligned, p, size);
    memset(m_aligned + size, 0, 4);
    *record = reinterpret_cast<const LogRecord*>(m_aligned);
    return kRecord;
}

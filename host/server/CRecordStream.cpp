#include "CRecordStream.h"
#include "RecordHeap.h"
#include <cstring>

namespace
{
const uint32_t kFirstBlock = 4096; // the own block's first size; it doubles up to the unit
} // namespace

CRecordStream::CRecordStream(uint32_t maxPayload)
    : m_own(nullptr), m_ownCapacity(0), m_ownFill(0), m_need(0), m_ownHandedOut(false),
      m_intoOwn(false), m_in(nullptr), m_inLength(0), m_inAt(0), m_helloSeen(false),
      m_problem(kNoProblem), m_problemValue(0), m_maxPayload(maxPayload)
{
    memset(&m_hello, 0, sizeof m_hello);
}

CRecordStream::~CRecordStream()
{
    dlfree(m_own);
}

CRecordStream::Unit CRecordStream::Fail(Problem problem, uint32_t value)
{
    if (m_problem == kNoProblem)
    {
        m_problem = problem;
        m_problemValue = value;
    }
    return kMalformed;
}

bool CRecordStream::Reserve(uint32_t bytes)
{
    if (bytes <= m_ownCapacity)
        return true;
    char* grown = static_cast<char*>(dlmalloc(bytes));
    if (!grown)
        return false;
    if (m_ownFill)
        memcpy(grown, m_own, m_ownFill);
    dlfree(m_own);
    m_own = grown;
    m_ownCapacity = bytes;
    return true;
}

void CRecordStream::ReleaseOwn()
{
    dlfree(m_own);
    m_own = nullptr;
    m_ownCapacity = 0;
    m_ownFill = 0;
    m_need = 0;
}

uint32_t CRecordStream::NextHolding() const
{
    if (!m_ownFill)
        return kHeadRoom;
    if (m_need)
        return m_need + 4 > m_ownCapacity ? m_need + 4 : m_ownCapacity;
    return m_ownCapacity;
}

bool CRecordStream::UnitSize(const char* p, uint32_t have, uint32_t* size)
{
    if (!m_helloSeen)
    {
        uint32_t helloSize;
        if (have < sizeof helloSize)
            return false;
        memcpy(&helloSize, p, sizeof helloSize);
        if (helloSize != kClientHelloSize)
        {
            Fail(kHelloSize, helloSize);
            return false;
        }
        *size = kClientHelloSize;
        return true;
    }
    if (have < kLogRecordWireHeader)
        return false;
    LogRecord header;
    memcpy(&header, p, kLogRecordWireHeader);
    if (header.headerSize != kLogRecordHeaderSize)
    {
        Fail(kHeaderSize, header.headerSize);
        return false;
    }
    if (header.magic != kLogRecordMagic)
    {
        Fail(kMagic, header.magic);
        return false;
    }
    if (header.kind != kRecordText && header.kind != kRecordData)
    {
        Fail(kKind, header.kind);
        return false;
    }
    // Checked before the sum: at most 256 MiB, so 60 + length cannot wrap.
    if (header.payloadLength > m_maxPayload)
    {
        Fail(kLength, header.payloadLength);
        return false;
    }
    *size = kLogRecordWireHeader + header.payloadLength;
    return true;
}

char* CRecordStream::OwnRoom(uint32_t* room)
{
    *room = 0;
    // Until the unit's size is known, only its header is asked for.
    const uint32_t target =
        m_need ? m_need : (m_helloSeen ? kLogRecordWireHeader : kClientHelloSize);
    if (m_ownFill >= m_ownCapacity && m_ownCapacity < target + 4)
    {
        // Grown as the bytes arrive, not to what the header announces: a
        // client that announces a large record and sends nothing costs little.
        uint64_t size = m_ownCapacity ? uint64_t(m_ownCapacity) * 2 : kFirstBlock;
        if (size > uint64_t(target) + 4)
            size = uint64_t(target) + 4;
        if (!Reserve(uint32_t(size)))
        {
            Fail(kNoMemory, uint32_t(size));
            return nullptr;
        }
    }
    const uint32_t end = target < m_ownCapacity ? target : m_ownCapacity;
    *room = end - m_ownFill;
    return m_own + m_ownFill;
}

char* CRecordStream::ReceiveRoom(CReceiveScratch& scratch, uint32_t* room)
{
    m_intoOwn = m_ownFill > 0;
    if (m_intoOwn)
        return OwnRoom(room);
    m_in = scratch.Area();
    m_inLength = 0;
    m_inAt = 0;
    *room = CReceiveScratch::kSize;
    return scratch.Area();
}

void CRecordStream::Received(uint32_t n)
{
    if (m_intoOwn)
    {
        m_ownFill += n;
        return;
    }
    m_inLength = n;
}

CRecordStream::Unit CRecordStream::HandOut(const char* unit, uint32_t size,
                                           CReceiveScratch& scratch, const LogRecord** record)
{
    if (!m_helloSeen)
    {
        memcpy(&m_hello, unit, sizeof m_hello);
        m_helloSeen = true;
        return kHello;
    }
    if ((reinterpret_cast<uintptr_t>(unit) & 3) == 0)
    {
        *record = reinterpret_cast<const LogRecord*>(unit);
        return kRecord;
    }
    // The header is read as a structure: it gets an aligned copy.
    *record = scratch.Aligned(unit, size);
    return *record ? kRecord : Fail(kNoMemory, size);
}

CRecordStream::Unit CRecordStream::Next(CReceiveScratch& scratch, const LogRecord** record)
{
    if (m_problem != kNoProblem)
        return kMalformed;
    if (m_ownHandedOut)
    {
        // The unit handed out from the own block last time is done with.
        m_ownHandedOut = false;
        m_ownFill = 0;
        m_need = 0;
    }
    uint32_t size = 0;
    if (m_ownFill)
    {
        if (!m_need)
        {
            if (!UnitSize(m_own, m_ownFill, &size))
                return m_problem != kNoProblem ? kMalformed : kNeedMore;
            m_need = size;
        }
        if (m_ownFill < m_need)
            return kNeedMore;
        m_ownHandedOut = true;
        if (m_ownCapacity >= m_need + 4)
            memset(m_own + m_need, 0, 4);
        return HandOut(m_own, m_need, scratch, record);
    }
    const uint32_t have = m_inLength - m_inAt;
    if (!have)
        return kNeedMore;
    const char* p = m_in + m_inAt;
    if (!UnitSize(p, have, &size))
        return m_problem != kNoProblem ? kMalformed : kNeedMore;
    if (have < size)
    {
        m_need = size; // kept by Settle
        return kNeedMore;
    }
    m_inAt += size;
    return HandOut(p, size, scratch, record);
}

bool CRecordStream::Settle()
{
    if (m_ownHandedOut)
    {
        m_ownHandedOut = false;
        m_ownFill = 0;
        m_need = 0;
    }
    const uint32_t rest = m_inLength - m_inAt;
    const char* p = m_in + m_inAt;
    m_in = nullptr;
    m_inLength = 0;
    m_inAt = 0;
    if (!rest)
    {
        if (!m_ownFill)
            ReleaseOwn(); // nothing partial: a quiet client holds no block
        return true;
    }
    // The start of a unit; its size may be known already (m_need). A small
    // unit gets its whole block at once; at most kHeadRoom is taken here.
    const uint64_t limit = m_need ? uint64_t(m_need) + 4 : uint64_t(rest) + kFirstBlock;
    uint64_t size = uint64_t(rest) * 2 > kFirstBlock ? uint64_t(rest) * 2 : kFirstBlock;
    if (m_need && limit <= kHeadRoom)
        size = limit;
    if (size > limit)
        size = limit;
    m_ownFill = 0;
    if (m_ownCapacity > size * 2)
    {
        // A block left by a large unit is not kept for a small one.
        const uint32_t need = m_need;
        ReleaseOwn();
        m_need = need;
    }
    if (!Reserve(uint32_t(size)))
    {
        Fail(kNoMemory, uint32_t(size));
        return false;
    }
    memcpy(m_own, p, rest);
    m_ownFill = rest;
    return true;
}

/*
 * Keeps the latest records in a fixed table of reusable blocks. A push drops the oldest entry when
 * the ring is full, takes the block at tail, enlarging it if needed, fills it and only then
 * advances tail and count. PopOldest hands out the block at head without a copy. Head and tail are
 * equal both when the ring is empty and when it is full, so m_count decides.
 */
#include "CCircleTrList.h"
#include "RecordHeap.h"
#include "CLocalClock.h"
#include <cstring>
#include <new>

CCircleTrList* CCircleTrList::Create(uint32_t capacity)
{
    if (capacity == 0 || capacity > 0x3FFFFFFFu)
        return nullptr;
    CCircleTrList* ring = new (std::nothrow) CCircleTrList(capacity);
    if (!ring)
        return nullptr;
    if (!ring->m_slots)
    {
        delete ring;
        return nullptr;
    }
    return ring;
}

CCircleTrList::CCircleTrList(uint32_t capacity)
    : m_head(0), m_tail(0), m_count(0), m_capacity(capacity), m_slots(nullptr)
{
    m_slots = new (std::nothrow) LogRecord*[capacity];
    if (!m_slots)
        return;
    // A slot whose allocation fails stays null; GetWriteSlot tries again when tail reaches it.
    for (uint32_t i = 0; i < capacity; ++i)
        m_slots[i] = NewSlot(kDefaultRoom);
}

CCircleTrList::~CCircleTrList()
{
    if (!m_slots)
        return;
    for (uint32_t i = 0; i < m_capacity; ++i)
        dlfree(m_slots[i]);
    delete[] m_slots;
}

LogRecord* CCircleTrList::NewSlot(uint32_t room)
{
    if (room > 0xFFFFFFFFu - kLogRecordHeaderSize)
        return nullptr;
    LogRecord* b = static_cast<LogRecord*>(dlmalloc(size_t(room) + kLogRecordHeaderSize));
    if (!b)
        return nullptr;
    memset(b, 0, kLogRecordHeaderSize);
    b->headerSize = room; // a slot's header size field holds its room
    return b;
}

LogRecord* CCircleTrList::GetWriteSlot(uint32_t length)
{
    LogRecord*& slot = m_slots[m_tail];
    // A block only grows: a 10000-byte payload replaces an 8192-byte room, and later short ones
    // reuse the larger block. The old block goes first, so a failed allocation leaves the slot
    // null.
    if (slot && slot->headerSize >= length)
        return slot;
    dlfree(slot);
    slot = NewSlot(length);
    return slot;
}

void CCircleTrList::MakeRoom()
{
    if (m_count == m_capacity)
    {
        m_head = (m_head + 1) % m_capacity;
        --m_count;
    }
}

void CCircleTrList::Store(uint8_t kind, uint8_t level, uint8_t direction, int32_t total,
                          const void* payload, uint32_t length, const char* module)
{
    // In a full ring tail is at the oldest entry, so that entry must leave the count before its
    // block is written over.
    MakeRoom();
    LogRecord* b = GetWriteSlot(length); // refuses a length whose block would not fit
    if (!b)
        return;
    CLocalClock::Now(&b->time);
    CopyModuleName(b->module, module, "");
    b->level = level;
    b->kind = kind;
    b->direction = direction;
    b->total = total;
    b->payloadLength = length;
    if (length)
        memcpy(b->payload, payload, length);
    m_tail = (m_tail + 1) % m_capacity;
    ++m_count;
}

void CCircleTrList::PushText(uint8_t level, const char* text, const char* module)
{
    if (!text || !module)
        return;
    const size_t n = strlen(text);
    // Below this limit n + 1, the text with its NUL, is a room NewSlot accepts.
    if (n >= 0xFFFFFFFFu - kLogRecordHeaderSize)
    {
        MakeRoom(); // the oldest entry goes even when this one can't be kept
        return;
    }
    Store(kRecordText, level, 0, 0, text, static_cast<uint32_t>(n + 1), module);
}

void CCircleTrList::PushData(uint8_t level, const void* data, uint32_t length, uint8_t direction,
                             int32_t total, const char* module)
{
    if (!data || !module)
        return;
    Store(kRecordData, level, direction, total, data, length, module);
}

const LogRecord* CCircleTrList::PopOldest()
{
    while (m_count)
    {
        const LogRecord* b = m_slots[m_head];
        m_head = (m_head + 1) % m_capacity;
        --m_count;
        if (b)
            return b;
    }
    return nullptr;
}

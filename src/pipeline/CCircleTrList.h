// CCircleTrList: the back-trace ring, a fixed number of reusable slot blocks
// from the record heap holding the latest messages that the level test turned
// away. Host threads use it only under the logger's ring lock.
#pragma once
#include "LogRecord.h"
#include <cstdint>

class CCircleTrList
{
public:
    // Null when the ring object or its table cannot be allocated, or for a
    // capacity of 0 (a ring without slots stores nothing).
    static CCircleTrList* Create(uint32_t capacity);
    virtual ~CCircleTrList();
    CCircleTrList(const CCircleTrList&) = delete;
    CCircleTrList& operator=(const CCircleTrList&) = delete;

    // The slot at tail made able to hold length payload bytes, or null.
    LogRecord* GetWriteSlot(uint32_t length);
    void PushText(uint8_t level, const char* text, const char* module);
    void PushData(uint8_t level, const void* data, uint32_t length, uint8_t direction,
                  int32_t total, const char* module);
    // Removes the oldest entry; null when the ring is empty. The slot keeps
    // its block, so the entry is valid until the next push.
    const LogRecord* PopOldest();

    uint32_t Count() const { return m_count; }
    uint32_t Capacity() const { return m_capacity; }

    static const uint32_t kDefaultRoom = 8192;

private:
    explicit CCircleTrList(uint32_t capacity);
    void MakeRoom();
    // Makes room, then keeps one entry in the slot at tail (the text's NUL
    // counted in length).
    void Store(uint8_t kind, uint8_t level, uint8_t direction, int32_t total, const void* payload,
               uint32_t length, const char* module);
    LogRecord* NewSlot(uint32_t room);

    uint32_t m_head;
    uint32_t m_tail;
    uint32_t m_count;
    uint32_t m_capacity;
    LogRecord** m_slots;
};

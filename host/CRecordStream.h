// CRecordStream: the bytes one client has sent, cut into its hello and then
// its records, each checked before it is handed on. It owns its receive and
// alignment blocks (record heap). Used by one client thread only; no lock.
#pragma once
#include "LinkWire.h"
#include "LogRecord.h"
#include <cstdint>

class CRecordStream
{
public:
    enum Unit
    {
        kNeedMore,  // no complete unit yet
        kHello,     // *hello is valid until the next call
        kRecord,    // *record is valid until the next call
        kMalformed, // the client broke the protocol: end its link
    };

    explicit CRecordStream(uint32_t maxPayload);
    ~CRecordStream();
    CRecordStream(const CRecordStream&) = delete;
    CRecordStream& operator=(const CRecordStream&) = delete;

    // Where the next received bytes go and how many fit; null when no block
    // could be had.
    char* WritePointer(uint32_t* room);
    // n bytes were written at WritePointer.
    void Commit(uint32_t n);
    // The next complete unit, if any.
    Unit Next(const ClientHello** hello, const LogRecord** record);

    bool HelloSeen() const { return m_helloSeen; }
    uint32_t Buffered() const { return m_end - m_start; }

private:
    bool Reserve(uint32_t bytes);

    char* m_buffer;
    uint32_t m_capacity;
    uint32_t m_start; // first unread byte
    uint32_t m_end;   // one past the last received byte
    uint32_t m_need;  // size of the unit being received, 0 while unknown
    bool m_helloSeen;
    bool m_broken;
    uint32_t m_maxPayload;
    char* m_aligned; // a record copied to an aligned block when it lies unaligned
    uint32_t m_alignedCapacity;
};

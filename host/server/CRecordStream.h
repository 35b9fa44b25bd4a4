// CRecordStream: the bytes one client has sent, cut into its hello and then
// its records, each checked before it is handed on. Bytes come first into the
// server's receive scratch and are read from there; only the start of a unit
// that they end with is kept, in a block of the stream's own (record heap)
// that grows as the unit's bytes arrive and is returned once it is handed on,
// so a quiet client holds no block. Server thread only; no lock.
#pragma once
#include "CReceiveScratch.h"
#include "LinkWire.h"
#include "LogRecord.h"
#include <cstdint>

class CRecordStream
{
public:
    enum Unit
    {
        kNeedMore,  // no complete unit yet
        kHello,     // Hello() holds it
        kRecord,    // *record is valid until the next call
        kMalformed, // the client broke the protocol (Problem says how): end its link
    };
    enum Problem
    {
        kNoProblem,
        kHelloSize,  // the hello's size field is not 184
        kHeaderSize, // a record's header size field is not 64
        kMagic,      // a record's magic is not "TV14"
        kKind,       // a record's kind is neither text nor data
        kLength,     // a record's payload length is above the largest payload
        kNoMemory,   // no block for a unit's bytes
    };

    explicit CRecordStream(uint32_t maxPayload);
    ~CRecordStream();
    CRecordStream(const CRecordStream&) = delete;
    CRecordStream& operator=(const CRecordStream&) = delete;

    // Where the next bytes are to be received and how many fit: the stream's
    // own block while a unit lies partly in it (never past that unit's end),
    // else scratch's area. Null (kNoMemory) when the own block could not grow.
    char* ReceiveRoom(CReceiveScratch& scratch, uint32_t* room);
    // n bytes were received at ReceiveRoom's pointer: Next reads them until
    // it returns kNeedMore, then Settle.
    void Received(uint32_t n);
    // The next complete unit, if any. Records that lie unaligned are handed
    // out from scratch's aligned block.
    Unit Next(CReceiveScratch& scratch, const LogRecord** record);
    // After Next returned kNeedMore: keeps the start of a unit that the
    // borrowed bytes end with in the own block; false (kNoMemory) when no
    // block could be had.
    [[nodiscard]] bool Settle();

    // The most the stream may hold after the next receive (its own block):
    // the whole unit once its size is known, else what it holds, or what a
    // receive into the scratch may leave behind (kHeadRoom).
    uint32_t NextHolding() const;
    // Bytes of an unfinished unit held (after Settle), and that unit's whole
    // size when its header told it (else 0).
    uint32_t Partial() const { return m_ownFill; }
    uint32_t PartialSize() const { return m_ownFill ? m_need : 0; }
    // The most a receive into the scratch leaves in the own block.
    static const uint32_t kHeadRoom = 2 * CReceiveScratch::kSize;

    bool HelloSeen() const { return m_helloSeen; }
    const ClientHello& Hello() const { return m_hello; }
    Problem Why() const { return m_problem; }
    // The value that broke the protocol (the size, magic, kind or length read).
    uint32_t ProblemValue() const { return m_problemValue; }
    uint32_t Buffered() const { return m_ownFill + (m_inLength - m_inAt); }
    uint32_t OwnCapacity() const { return m_ownCapacity; }

private:
    // The room in the own block for the partial unit.
    char* OwnRoom(uint32_t* room);
    // The size of the unit at p when have bytes of it tell it (the hello's or
    // a record's checked header); false while they don't, or when it is broken.
    bool UnitSize(const char* p, uint32_t have, uint32_t* size);
    Unit HandOut(const char* unit, uint32_t size, CReceiveScratch& scratch,
                 const LogRecord** record);
    Unit Fail(Problem problem, uint32_t value);
    bool Reserve(uint32_t bytes);
    void ReleaseOwn();

    char* m_own;
    uint32_t m_ownCapacity;
    uint32_t m_ownFill;  // bytes of the partial unit in m_own
    uint32_t m_need;     // size of the unit being kept, 0 while unknown
    bool m_ownHandedOut; // the own block's unit went out at the last Next
    bool m_intoOwn;      // the last ReceiveRoom was in the own block
    const char* m_in;    // bytes received into the scratch
    uint32_t m_inLength;
    uint32_t m_inAt;
    bool m_helloSeen;
    Problem m_problem;
    uint32_t m_problemValue;
    uint32_t m_maxPayload;
    ClientHello m_hello;
};

// LogRecord: one message in flight, a single record-heap block of 60 header
// bytes and the payload. Built on a host thread, owned by the queue and then
// by the worker; released exactly once through its own release routine.
// The layout is also the unit sent to the log server, fixed to the byte.
#pragma once
#include "BlockClasses.h"
#include <windows.h>
#include <cstddef>
#include <cstdint>

struct LogRecord;
class CThreadBlockCache;
typedef void (*LogRecordRelease)(LogRecord* record);

const uint32_t kLogRecordHeaderSize = 64;    // the value of the header size field
const uint32_t kLogRecordMagic = 0x54563134; // "TV14"
const uint32_t kLogRecordWireHeader = 60;    // header bytes before the payload

enum LogRecordKind : uint8_t
{
    kRecordText = 0,
    kRecordData = 1,
};

// The reserved byte of a text record whose payload is UTF-8 (a logger that
// writes UTF-8 converts its text on the logging thread); 0: the ANSI code page.
// The log server's relay reads it; a data record carries 0.
const uint8_t kTextIsUtf8 = 0x1;

#pragma pack(push, 4)
struct LogRecord
{
    uint32_t headerSize; // always 64
    uint32_t magic;      // 0x54563134
    char module[12];     // at most 11 significant characters, NUL-terminated
    SYSTEMTIME time;     // local time of the logging call (its stamp until resolved: CTickClock)
    uint32_t threadId;   // the thread that opened the logger
    uint8_t level;
    uint8_t kind;
    uint8_t direction;
    uint8_t reserved; // kTextIsUtf8 or 0
    // The holders' count: 1 when built, and nothing adds a reference today
    // (a record has one holder at a time: its builder, the queue, the
    // worker). Dropped with DropLastReference, which needs no locked
    // instruction for the last holder's 1. A plain LONG, not std::atomic:
    // the field is part of the fixed layout and of the wire unit.
    volatile LONG refCount;
    int32_t total;
    LogRecordRelease release;
    uint32_t payloadLength;
    char payload[4]; // payloadLength bytes; the block holds 64 + payloadLength

    // The bytes sent to the log server: the header and the whole payload.
    uint32_t WireLength() const { return kLogRecordWireHeader + payloadLength; }
};
#pragma pack(pop)

static_assert(sizeof(void*) == 4, "LogRecord is a 32-bit wire format");
static_assert(sizeof(LogRecord) == 64, "LogRecord size");
static_assert(offsetof(LogRecord, headerSize) == 0, "headerSize offset");
static_assert(offsetof(LogRecord, magic) == 4, "magic offset");
static_assert(offsetof(LogRecord, module) == 8, "module offset");
static_assert(offsetof(LogRecord, time) == 20, "time offset");
static_assert(offsetof(LogRecord, threadId) == 36, "threadId offset");
static_assert(offsetof(LogRecord, level) == 40, "level offset");
static_assert(offsetof(LogRecord, kind) == 41, "kind offset");
static_assert(offsetof(LogRecord, direction) == 42, "direction offset");
static_assert(offsetof(LogRecord, reserved) == 43, "reserved offset");
static_assert(offsetof(LogRecord, refCount) == 44, "refCount offset");
static_assert(offsetof(LogRecord, total) == 48, "total offset");
static_assert(offsetof(LogRecord, release) == 52, "release offset");
static_assert(offsetof(LogRecord, payloadLength) == 56, "payloadLength offset");
static_assert(offsetof(LogRecord, payload) == 60, "payload offset");

// What a builder copies into every record from the logger's formatter: the
// default module name, the opening thread id and the marker lengths, and
// the header every record of these starts as (MakeRecordHeader), copied
// whole; without one (null), the builder makes it for each record.
struct RecordOrigin
{
    const char* defaultModule; // NUL-terminated
    uint32_t threadId;
    const int32_t* markerLengths; // four entries: marker length + 1
    const LogRecord* header = nullptr;
};

// The 64 header bytes that every record of module (null: an empty name) and
// threadId starts as: size, magic, module, thread, one holder, the release
// routine; time, level, kind, direction, total and length zero.
void MakeRecordHeader(const char* module, uint32_t threadId, LogRecord* out);

// The direction markers of text records and dump headers, indexed 0 to 3.
extern const char* const kDirectionMarkers[4];

// Text record; direction 1 to 3 prefixes the marker and a space. Null when the
// record heap has no block or the size would not fit in 32 bits.
LogRecord* BuildTextRecord(const RecordOrigin& origin, const char* text, unsigned level,
                           const SYSTEMTIME* time, unsigned direction, const char* module);
// Data record; total null stores -1.
LogRecord* BuildDataRecord(const RecordOrigin& origin, unsigned level, const void* data,
                           uint32_t length, unsigned direction, const int32_t* total,
                           const SYSTEMTIME* time, const char* module);
// Same, with the total given as a value (the back-trace flush).
LogRecord* BuildDataRecordWithTotal(const RecordOrigin& origin, unsigned level, const void* data,
                                    uint32_t length, unsigned direction, int32_t total,
                                    const SYSTEMTIME* time, const char* module);
void ReleaseRecord(LogRecord* record);

// Every block the builders make ends, behind the record's 64 + payload bytes
// and aligned to 4, in two words that are no part of the record's layout or
// wire unit: the link through which the RecordQueue chains records while they
// wait, and the thread cache the block came from (null: from the heap itself),
// to which the worker gives it back once it is delivered.
inline uint32_t QueueLinkOffset(uint32_t payloadLength)
{
    return kLogRecordHeaderSize + ((payloadLength + 3u) & ~3u);
}
inline LogRecord** QueueLink(LogRecord* record)
{
    return reinterpret_cast<LogRecord**>(reinterpret_cast<char*>(record) +
                                         QueueLinkOffset(record->payloadLength));
}
inline CThreadBlockCache** BlockOwner(LogRecord* record)
{
    return reinterpret_cast<CThreadBlockCache**>(QueueLink(record) + 1);
}
// The bytes of the block that holds a record of this payload length.
inline uint32_t RecordBlockBytes(uint32_t payloadLength)
{
    return QueueLinkOffset(payloadLength) + uint32_t(sizeof(LogRecord*) + sizeof(void*));
}
// The thread caches' size class of the block that holds record.
inline unsigned RecordBlockClass(const LogRecord* record)
{
    return BlockClassOf(RecordBlockBytes(record->payloadLength));
}
// Largest payload a builder accepts: the block with its two words fits in 32 bits.
const uint32_t kMaxPayload = 0xFFFFFFFFu - kLogRecordHeaderSize - 12u;

// Drops the caller's reference without freeing: true when it was the last,
// and the block is then the caller's to return to the record heap. Only a
// holder may add a reference, so a count of 1 is the caller's own, which no
// other thread can copy or drop: that case (today every case: nothing adds a
// reference to a record) needs no locked instruction.
[[nodiscard]] inline bool DropLastReference(LogRecord* record)
{
    if (__atomic_load_n(&record->refCount, __ATOMIC_ACQUIRE) == 1)
    {
        record->refCount = 0;
        return true;
    }
    return InterlockedDecrement(&record->refCount) == 0;
}

// Releases a record through the routine it carries.
inline void ReleaseThrough(LogRecord* record)
{
    if (record)
        record->release(record);
}

// Copies at most 11 characters of module (or fallback when null) into dst[12].
void CopyModuleName(char* dst, const char* module, const char* fallback);

#include "LogRecord.h"
#include "CBlockCache.h"
#include "RecordHeap.h"
#include "ShortBytes.h"
#include <cstring>

const char* const kDirectionMarkers[4] = {" ", "<--", "-->", "<<-"};

void CopyModuleName(char* dst, const char* module, const char* fallback)
{
    const char* src = module ? module : fallback;
    size_t n = 0;
    if (src)
        for (; n < 11 && src[n]; ++n)
            dst[n] = src[n];
    for (; n < 12; ++n)
        dst[n] = 0;
}

void MakeRecordHeader(const char* module, uint32_t threadId, LogRecord* out)
{
    memset(out, 0, sizeof *out);
    out->headerSize = kLogRecordHeaderSize;
    out->magic = kLogRecordMagic;
    CopyModuleName(out->module, module, nullptr);
    out->threadId = threadId;
    out->refCount = 1;
    out->release = &ReleaseRecord;
}

namespace
{
// The header's 64 bytes: a copy of a constant size, which the compiler
// makes inline (a call into the runtime's copy would cost more than the
// copy), and which the field stores after it are ordered behind.
inline void CopyHeader(LogRecord* to, const LogRecord* from)
{
    memcpy(to, from, sizeof(LogRecord));
}

// A block of 64 + payload bytes that starts as the origin's header, with the
// call's own fields set and the four bytes after the payload zero; null
// when the size would wrap or the heap has nothing.
LogRecord* NewRecord(const RecordOrigin& origin, uint32_t payload, unsigned level,
                     const SYSTEMTIME* time, const char* module)
{
    if (payload > kMaxPayload)
        return nullptr;
    CThreadBlockCache* owner = nullptr;
    LogRecord* r =
        static_cast<LogRecord*>(CBlockCache::Allocate(RecordBlockBytes(payload), &owner));
    if (!r)
        return nullptr;
    LogRecord made;
    const LogRecord* header = origin.header;
    if (!header)
    {
        MakeRecordHeader(origin.defaultModule, origin.threadId, &made);
        header = &made;
    }
    CopyHeader(r, header);
    r->payloadLength = payload;
    *BlockOwner(r) = owner;
    if (module)
        CopyModuleName(r->module, module, origin.defaultModule);
    if (time)
        r->time = *time;
    r->level = static_cast<uint8_t>(level);
    // The four bytes after the payload stay zero.
    const uint32_t zero = 0;
    memcpy(r->payload + payload, &zero, 4);
    return r;
}
} // namespace

LogRecord* BuildTextRecord(const RecordOrigin& origin, const char* text, unsigned level,
                           const SYSTEMTIME* time, unsigned direction, const char* module)
{
    if (!text)
        return nullptr;
    const size_t len = shortbytes::Length(text);
    const bool marked = direction >= 1 && direction <= 3;
    const size_t extra = marked ? size_t(origin.markerLengths[direction]) : 0;
    if (len > kMaxPayload - 1 - extra)
        return nullptr;
    const uint32_t n = static_cast<uint32_t>(len + 1 + extra);
    LogRecord* r = NewRecord(origin, n, level, time, module);
    if (!r)
        return nullptr;
    r->kind = kRecordText;
    char* p = r->payload;
    if (marked)
    {
        const char* marker = kDirectionMarkers[direction];
        const size_t mlen = extra - 1;
        memcpy(p, marker, mlen);
        p[mlen] = ' ';
        p += extra;
    }
    shortbytes::Copy(p, text, len + 1);
    return r;
}

LogRecord* BuildDataRecordWithTotal(const RecordOrigin& origin, unsigned level, const void* data,
                                    uint32_t length, unsigned direction, int32_t total,
                                    const SYSTEMTIME* time, const char* module)
{
    if (!data && length)
        return nullptr;
    LogRecord* r = NewRecord(origin, length, level, time, module);
    if (!r)
        return nullptr;
    r->kind = kRecordData;
    r->direction = static_cast<uint8_t>(direction);
    r->total = total;
    if (length)
        shortbytes::Copy(r->payload, static_cast<const char*>(data), length);
    return r;
}

LogRecord* BuildDataRecord(const RecordOrigin& origin, unsigned level, const void* data,
                           uint32_t length, unsigned direction, const int32_t* total,
                           const SYSTEMTIME* time, const char* module)
{
    return BuildDataRecordWithTotal(origin, level, data, length, direction, total ? *total : -1,
                                    time, module);
}

void ReleaseRecord(LogRecord* record)
{
    if (!record)
        return;
    if (!DropLastReference(record))
        return;
    // A block from a thread cache goes back to it without the heap's lock (a
    // refused call releases its record on the logging thread), while a worker
    // runs; once none does, the caches are being emptied and it goes to the heap.
    CThreadBlockCache* owner = *BlockOwner(record);
    if (owner && CBlockCache::HasUsers())
    {
        // On the thread that built it, the block goes back as it came.
        const unsigned c = RecordBlockClass(record);
        if (CBlockCache::PutBack(record, c, owner))
            return;
        CThreadBlockCache::SChain chain = {};
        chain.Add(record, c);
        (void)owner->Give(chain);
        return;
    }
    dlfree(record);
}

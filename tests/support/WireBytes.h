// Builders of the bytes a logger sends to the log server, for tests that
// play a client or check what a client sent.
#pragma once
#include "LinkWire.h"
#include "LogRecord.h"
#include <cstring>
#include <string>
#include <vector>

namespace net_test
{
inline std::string HelloBytes(const char* process, const char* module, uint32_t size = 184)
{
    ClientHello h;
    memset(&h, 0, sizeof h);
    h.size = size;
    memcpy(h.module, module, strnlen(module, 11)); // the rest stays zero
    memcpy(h.process, process, strnlen(process, 31));
    return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}

struct WireRecord
{
    uint32_t headerSize = 64;
    uint32_t magic = kLogRecordMagic;
    std::string module = "MOD";
    uint32_t threadId = 4321;
    uint8_t level = 3;
    uint8_t kind = kRecordText;
    uint8_t direction = 0;
    uint8_t reserved = 0; // kTextIsUtf8: the text is UTF-8
    int32_t total = 0;
    std::string payload;      // a text record's includes its NUL
    int64_t lengthField = -1; // >= 0: written in place of the payload's length

    std::string Bytes() const
    {
        LogRecord r;
        memset(&r, 0, sizeof r);
        r.headerSize = headerSize;
        r.magic = magic;
        strncpy(r.module, module.c_str(), 11);
        r.time.wYear = 2024;
        r.time.wMonth = 3;
        r.time.wDay = 5;
        r.time.wHour = 7;
        r.time.wMinute = 8;
        r.time.wSecond = 9;
        r.time.wMilliseconds = 10;
        r.threadId = threadId;
        r.level = level;
        r.kind = kind;
        r.direction = direction;
        r.reserved = reserved;
        r.refCount = 1;
        r.total = total;
        r.payloadLength = lengthField >= 0 ? uint32_t(lengthField) : uint32_t(payload.size());
        return std::string(reinterpret_cast<const char*>(&r), kLogRecordWireHeader) + payload;
    }
};

inline WireRecord Text(const std::string& text, uint32_t threadId = 4321)
{
    WireRecord r;
    r.payload = text + std::string(1, '\0');
    r.threadId = threadId;
    return r;
}

// Splits what a client sent after its hello into wire units; false when the
// bytes don't divide into whole units.
inline bool SplitUnits(const std::string& bytes, std::vector<std::string>* units)
{
    size_t at = 0;
    while (at < bytes.size())
    {
        if (bytes.size() - at < kLogRecordWireHeader)
            return false;
        uint32_t length;
        memcpy(&length, bytes.data() + at + 56, 4);
        const size_t size = kLogRecordWireHeader + size_t(length);
        if (bytes.size() - at < size)
            return false;
        units->push_back(bytes.substr(at, size));
        at += size;
    }
    return true;
}
} // namespace net_test

// FormatBuffer: one rendered record's text in a reference-counted record-heap
// block. Made by CLogFormat on the thread that renders with it; the last holder
// frees it through its release function. No lock: a buffer's holders are on one
// thread at a time, the one rendering with its CLogFormat (a logger's worker, or
// the exit path once that worker has ended; the log server's own threads).
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

struct FormatBuffer;
typedef void (*FormatBufferRelease)(FormatBuffer* buffer);

// Text area of the formatter's shared buffer; longer output gets a block of its own.
const uint32_t kSharedTextArea = 8292;
// Zero bytes behind every text area; the final NUL may fall into them.
const uint32_t kFormatSpare = 4;

#pragma pack(push, 4)
struct FormatBuffer
{
    // The holders' count: 1 for the buffer's owner (the formatter's shared
    // buffer, the exit path's own, or the caller of FormatRecord for a
    // block of its own), 2 while a rendered text in the shared or the
    // exit path's buffer is held. Every holder is on the rendering thread,
    // so it changes by plain steps, one thread at a time, and needs no
    // locked instruction.
    volatile LONG refCount;
    FormatBufferRelease release; // always ReleaseFormatBuffer
    int32_t length;              // usable size at creation, text length after rendering
    char text[];                 // the text area, then kFormatSpare zero bytes
};
#pragma pack(pop)

static_assert(sizeof(void*) == 4, "FormatBuffer is laid out for 32-bit code");
static_assert(offsetof(FormatBuffer, refCount) == 0, "refCount offset");
static_assert(offsetof(FormatBuffer, release) == 4, "release offset");
static_assert(offsetof(FormatBuffer, length) == 8, "length offset");
static_assert(offsetof(FormatBuffer, text) == 12, "text offset");
static_assert(sizeof(FormatBuffer) == 12, "FormatBuffer header size");

// Header bytes in front of the text area.
const uint32_t kFormatHeader = offsetof(FormatBuffer, text);
// Largest text area a block may have: header, area and spare bytes stay below
// 2 GiB, so the signed length field and every size sum hold it.
const uint32_t kMaxTextArea = 0x7FFFFFFFu - kFormatHeader - kFormatSpare;

// A block with a text area of area bytes, count 1, length = area. When zeroArea
// is set the whole area and the spare bytes are zeroed; otherwise only the
// spare bytes are, and the caller zeroes whatever its text leaves untouched.
// Null when area exceeds kMaxTextArea or the heap has nothing.
[[nodiscard]] FormatBuffer* NewFormatBuffer(uint32_t area, bool zeroArea);
// Drops one reference; the block goes back to the record heap at zero. Null is
// ignored. Plain steps, no locked instruction: the caller is the only thread
// holding the buffer at that moment.
void ReleaseFormatBuffer(FormatBuffer* buffer);

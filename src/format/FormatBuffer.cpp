/*
 * Allocates and frees the counted blocks for rendered text; each block carries its release
 * function, so its last holder needs no other.
 */
#include "FormatBuffer.h"
#include "RecordHeap.h"
#include <cstring>

FormatBuffer* NewFormatBuffer(uint32_t area, bool zeroArea)
{
    // Tested before the sizes are added: an area of 0xFFFFFFF0 plus 16 would wrap to 0 in 32 bits.
    if (area > kMaxTextArea)
        return nullptr;
    FormatBuffer* b =
        static_cast<FormatBuffer*>(dlmalloc(size_t(kFormatHeader) + area + kFormatSpare));
    if (!b)
        return nullptr;
    b->refCount = 1;
    b->release = &ReleaseFormatBuffer;
    b->length = static_cast<int32_t>(area);
    if (zeroArea)
        memset(b->text, 0, size_t(area) + kFormatSpare);
    else
        memset(b->text + area, 0, kFormatSpare);
    return b;
}

void ReleaseFormatBuffer(FormatBuffer* buffer)
{
    if (!buffer)
        return;
    const LONG left = buffer->refCount - 1;
    buffer->refCount = left;
    if (left == 0)
        dlfree(buffer);
}

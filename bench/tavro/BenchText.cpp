/*
 * Builds one constant buffer on first use and returns its address.
 */
#include "BenchText.h"

namespace BenchText
{
namespace
{
struct FilledBuffer
{
    unsigned char bytes[kBufferBytes];
    FilledBuffer()
    {
        // 37 is odd, so all 256 values occur once.
        for (size_t i = 0; i < kBufferBytes; ++i)
            bytes[i] = static_cast<unsigned char>(i * 37 + 11);
    }
};
} // namespace

const unsigned char* Buffer()
{
    static const FilledBuffer buffer;
    return buffer.bytes;
}
} // namespace BenchText

// Utf8Text: UTF-8 out of wide text, well-formedness checks, the repair of
// ill-formed bytes and the escaping of JSON strings. Plain functions over the
// caller's memory, for any thread; no state, no lock. Every ill-formed
// sequence (a lone surrogate of wide text, a maximal subpart of ill-formed
// UTF-8) becomes one U+FFFD.
#pragma once
#include <cstddef>
#include <cstdint>

namespace utf8text
{
// The UTF-8 of U+FFFD.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Bytes the UTF-8 form of n wide characters at text takes.
size_t WideLength(const wchar_t* text, size_t n);
// Writes that form at out (room for WideLength bytes); returns its end.
char* PutWide(char* out, const wchar_t* text, size_t n);

// The first n bytes at text hold no byte of 0x80 or above.
bool IsAscii(const char* text, size_t n);
// The first n bytes at text are well-formed UTF-8.
bool IsWellFormed(const char* text, size_t n);
// Bytes of the n bytes at text once every ill-formed subsequence is U+FFFD.
size_t RepairedLength(const char* text, size_t n);
// Writes them at out (room for RepairedLength bytes); returns the end.
char* PutRepaired(char* out, const char* text, size_t n);

// The length of the sequence at text (at most n bytes, n > 0): that of a
// well-formed character (1 to 4), or, negated, that of the maximal subpart
// an ill-formed one starts with (at least 1), which stands for one U+FFFD.
int Step(const unsigned char* text, size_t n);

// Bytes of the JSON string body (no quotes) for n bytes of UTF-8 at text:
// quote, backslash and control characters escaped (RFC 8259), ill-formed
// bytes as U+FFFD. At most 6 * n.
size_t JsonLength(const char* text, size_t n);
// Writes that body at out (room for JsonLength bytes); returns the end.
char* PutJson(char* out, const char* text, size_t n);
} // namespace utf8text

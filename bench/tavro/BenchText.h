// The messages every system logs in the benchmark: the same 60-character
// text, the same formatted line with two integers (printf form for Tavro,
// fmt form for spdlog, both giving the same characters) and one 256-byte buffer.
#pragma once
#include <cstddef>

namespace BenchText
{
constexpr char kText[] = "Benchmark line: sixty characters of plain text, all systems.";
static_assert(sizeof(kText) - 1 == 60, "the benchmark text is 60 characters");

// With i below 10^7 and j below 10^5 both give 60 characters.
constexpr char kPrintfFormat[] = "Formatted line: request %07u took %05u us, bytes sent ok";
constexpr char kFmtFormat[] = "Formatted line: request {:07} took {:05} us, bytes sent ok";
constexpr unsigned kFormattedLength = 60;

constexpr size_t kBufferBytes = 256;
// Bytes 0..255: every hex digit pair and a mix of printable and other bytes.
const unsigned char* Buffer();

// The level every benchmark message is logged at ("3 - Information").
constexpr unsigned kLevel = 3;
} // namespace BenchText

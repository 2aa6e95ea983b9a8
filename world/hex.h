// mapsift's two ways of showing bytes: a 16-bit value as "0x<hex>/<decimal>",
// and a buffer as numbered hex-and-character dump lines.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "line.h"
#include "output.h"

namespace mapsift {

// "0x" + the value's 16-bit pattern in lower-case hex + "/" + the value in
// decimal (signed for the signed instance). Touches no stream. Instances:
// std::uint16_t, std::int16_t.
template <typename T>
std::string hexStr(const T& value);

// hexStr's text appended to `line`, with no string made on the way.
template <typename T>
common::Line& putHexStr(common::Line& line, const T& value);

// Dumps data[start..len) to `out`, 16 bytes a line:
//
//   0x<position, 8+ hex digits>: <16 cells "hh "> <one character per byte>
//
// a short last line padded with "   " per missing cell, and bytes outside
// 0x20..0x7e shown as ".". With `header`, a line
// "buf[0x<len>] @ 0x<address of data> + 0x<start>: " comes first, even when
// nothing is dumped. More than 1600 bytes are shortened to the first 800,
// "[...]" and the buffer's last 800.
//
// Sets the output's base to hex when it prints anything, and leaves it so:
// the numbers printed after a dump without "0x" (the record indexes) are
// hex from then on. Without a header and with nothing to dump (null data,
// len 0, start >= len) it prints nothing and changes nothing.
//
// hexDump, building every line on `line`, whose text so far (a label, say)
// begins the first line printed; `line` is empty afterwards, unless nothing
// was printed. False when the output could not be written.
[[nodiscard]] bool hexDump(common::Line& line, common::Output& out, const std::uint8_t* data,
                           std::uint64_t len, std::uint64_t start, bool header);

// The same on a stream (for fuzz targets and benchmarks), which is left in
// hex with a fill of "0" when anything is printed, as printing each number
// on it in turn would leave it.
void hexDump(std::ostream& out, const std::uint8_t* data, std::uint64_t len, std::uint64_t start,
             bool header);

// hexDump of data[0..len) with a header line that names where the bytes lie
// in their file instead of the buffer's address, so that it is the same on
// every run: "buf[0x<len>] @ file 0x<file_offset> + 0x0: ".
[[nodiscard]] bool hexDumpAtFileOffset(common::Line& line, common::Output& out,
                                       const std::uint8_t* data, std::uint64_t len,
                                       std::uint64_t file_offset);

}  // namespace mapsift

// Two world files compared field by field, every byte of both, each
// difference named by the piece it lies in and its offset in the file:
//
//   <path> ends early: 0x<size> of 0x<need> bytes          one per short file
//   <word> @ <at>: <a> -> <b>                               buf1, buf4count, buf2, buf3
//   buf4 item 0x<i> <part> @ <at>: <a> -> <b>               records in both files
//   buf4 item 0x<i> @ 0x<offset>: only in <path>            or "buf4 items 0x<i> to 0x<j>"
//   buf6count, buf6 records                                 the same way
//   <block> +0x<i>..0x<j> @ <at>: <bytes a> -> <bytes b>    runs of differing bytes
//   after buf11 ...                                         what follows the layout
//   after buf11 @ <at>: 0x<length a> -> 0x<length b> bytes
//
// <at> is "0x<offset in a>", or "0x<offset in a>/0x<offset in b>" where the
// two offsets differ (a count changed). <path> is the path as given, each
// byte below 0x20 and the byte 0x7f in it shown as "\x" and two lower-case hex
// digits (Line::shown), so that a name can never split or forge a line. Bytes
// a short file lacks compare as zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "input.h"

namespace mapsift {

class DiffPrinter;

// The most of a file the comparison reads: anything larger is refused.
inline constexpr std::size_t MAX_DIFF_BYTES = std::size_t{64} << 20;

// The exit statuses of the comparison, as cmp and diff have them.
enum DiffStatus { SAME = 0, DIFFERENT = 1, TROUBLE = 2 };

// One side of the comparison: the path as given, and the file's bytes.
struct WorldBytes {
  std::string_view path;
  const common::Input& input;
};

// Compares `a` with `b` and tells each difference to `printer`
// (diff_printer.h), in the order of the lines above. SAME, telling no
// difference, when the bytes are equal; DIFFERENT otherwise; TROUBLE when
// the output was lost (the comparison stops there).
[[nodiscard]] DiffStatus diffWorlds(const WorldBytes& a, const WorldBytes& b, DiffPrinter& printer);

}  // namespace mapsift

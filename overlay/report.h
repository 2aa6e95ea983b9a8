// The printed report of an overlay file. Each printer returns false when its
// output could not be written, and prints no further line then.
#pragma once

#include <cstdint>
#include <vector>

#include "output.h"
#include "overlay.h"

namespace farlink {

// The eight lines describing the overlay header, which lies at file offset
// `header_at` (in JSON: the document's "header").
[[nodiscard]] bool printHeaderReport(common::Output& out, const OvlHeader& header,
                                     std::uint64_t header_at);

// The jump-table listing: a heading, then one line per entry in list order
// (in JSON: "entries", each with its file offset from `header_at`).
[[nodiscard]] bool printListing(common::Output& out, const std::vector<JumpEntry>& entries,
                                std::uint64_t header_at);

// The two summary lines of the one-operand form (in JSON: "table_end" and
// "summary").
[[nodiscard]] bool printSummary(common::Output& out, const std::vector<JumpEntry>& entries);

// Where the jump table ends, counted from the overlay header as the
// listing's positions are: right behind its last entry, or behind the
// header for an empty table.
std::uint64_t tableEnd(const std::vector<JumpEntry>& entries);

}  // namespace farlink

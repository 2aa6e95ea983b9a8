// The printed report of an overlay file. Every line ends with a line feed and
// a flush. The stream's number base is left as the last piece set it, and
// later output relies on that: after the header report it is decimal, after a
// listing with at least one entry hexadecimal.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "overlay.h"

namespace farlink {

// The eight lines describing the overlay header.
void printHeaderReport(std::ostream& out, const OvlHeader& header);

// The jump-table listing: a heading, then one line per entry in list order.
// Returns the largest position among the entries, 0 for an empty list.
std::uint64_t slotInfo(std::ostream& out, const std::vector<Slot>& entries);

// The two summary lines of the one-operand form; `highest` is slotInfo's result.
void printSummary(std::ostream& out, const std::vector<Slot>& entries, std::uint64_t highest);

}  // namespace farlink

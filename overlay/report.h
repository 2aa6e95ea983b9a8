// The printed report of an overlay file. Every line ends with a line feed and
// a flush. Each printer returns false when its output could not be written,
// and prints no further line then.
#pragma once

#include <ostream>
#include <vector>

#include "overlay.h"

namespace farlink {

// The eight lines describing the overlay header. Leaves out's base decimal.
bool printHeaderReport(std::ostream& out, const OvlHeader& header);

// The jump-table listing: a heading, then one line per entry in list order.
// Leaves out's base hex when there is at least one entry.
bool printListing(std::ostream& out, const std::vector<JumpEntry>& entries);

// The two summary lines of the one-operand form.
bool printSummary(std::ostream& out, const std::vector<JumpEntry>& entries);

}  // namespace farlink

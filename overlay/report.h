// The printed report of an overlay file. Every line ends with a line feed and
// a flush; no printer reads or sets out's format state. Each printer returns
// false when its output could not be written, and prints no further line then.
#pragma once

#include <ostream>
#include <vector>

#include "overlay.h"

namespace farlink {

// The eight lines describing the overlay header.
bool printHeaderReport(std::ostream& out, const OvlHeader& header);

// The jump-table listing: a heading, then one line per entry in list order.
bool printListing(std::ostream& out, const std::vector<JumpEntry>& entries);

// The two summary lines of the one-operand form.
bool printSummary(std::ostream& out, const std::vector<JumpEntry>& entries);

}  // namespace farlink

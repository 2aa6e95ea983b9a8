// The printed report of an overlay file. Each printer returns false when its
// output could not be written, and prints no further line then.
#pragma once

#include <vector>

#include "output.h"
#include "overlay.h"

namespace farlink {

// The eight lines describing the overlay header.
[[nodiscard]] bool printHeaderReport(common::Output& out, const OvlHeader& header);

// The jump-table listing: a heading, then one line per entry in list order.
[[nodiscard]] bool printListing(common::Output& out, const std::vector<JumpEntry>& entries);

// The two summary lines of the one-operand form.
[[nodiscard]] bool printSummary(common::Output& out, const std::vector<JumpEntry>& entries);

}  // namespace farlink

// Writing the stub patches as an IDC script instead of changing the EXE.
//
// patch.idc, in the current directory, holds three tab-led lines per entry
// and nothing else (no enclosing function), all numbers lower-case hex:
//
//   \t// slot 0x<slot>
//   \tPatchWord(0x<address + 1>,0x<offset>);
//   \tPatchWord(0x<address + 3>,0x<segment>);
//
// where address is the stub's address in the database (stub.h).
#pragma once

#include <vector>

#include "action.h"
#include "failure.h"
#include "output.h"
#include "overlay.h"
#include "stub.h"

namespace farlink {

inline constexpr const char* IDC_FILE = "patch.idc";

// Writes patch.idc for every entry, at the addresses `plan` gives them.
// Prints one console line first; returns what failed. With `dry_run` it
// prints the script instead and leaves patch.idc alone.
Outcome generateIdc(common::Output& out, const StubPlan& plan,
                    const std::vector<JumpEntry>& entries, const ActionOptions& options);

}  // namespace farlink

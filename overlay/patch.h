// Rewriting the EXE's far-jump stubs in place (the stub layout is in stub.h).
#pragma once

#include <string>
#include <vector>

#include "action.h"
#include "failure.h"
#include "output.h"
#include "overlay.h"
#include "stub.h"

namespace farlink {

// Patches the stub of every entry in the EXE `name`, where `plan` places
// them, to jump to the plan's segment and the entry's offset. All or
// nothing: every check, the opcode of every stub included, is made before
// the first byte is written. Prints a progress line, then one line per slot;
// returns what failed. With `dry_run` it makes the same checks, shows each
// stub's jump before and after, and writes nothing; with `backup` it first
// saves the EXE whole as <name>.orig, or keeps what has that name where the
// run can trust it (and fails before anything changes where it cannot), and
// a dry run says which it would do.
Outcome patchExe(common::Output& out, const std::string& name, const StubPlan& plan,
                 const std::vector<JumpEntry>& entries, const ActionOptions& options);

}  // namespace farlink

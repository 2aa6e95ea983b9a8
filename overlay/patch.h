// Rewriting the EXE's far-jump stubs in place.
//
// The EXE holds one 5-byte stub per jump slot, back to back in slot order;
// slot s's stub lies at exe_offset + s * 5:
//
//   +0  1  opcode 0xEA (JMP ptr16:16); checked, never changed
//   +1  2  jump target offset, little-endian   <- the entry's routine offset
//   +3  2  jump target segment, little-endian  <- segment_value
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "action.h"
#include "overlay.h"

namespace farlink {

// The size of the file at `name` in bytes (symbolic links followed), or -1
// when it cannot be learnt. Opens nothing.
std::int64_t fileSize(const std::string& name);

// Patches the stub of every entry in the EXE that `op` names, to jump to
// op's segment and the entry's offset. All or nothing: every check, the
// opcode of every stub included, is made before the first byte is written.
// Prints a progress line, then one line per slot; on a failure its one line
// instead. Returns the exit status, 0 or 1.
int patchExe(std::ostream& out, const ActionOperand& op, const OvlHeader& header,
             const std::vector<Slot>& entries);

}  // namespace farlink

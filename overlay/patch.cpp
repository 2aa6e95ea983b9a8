#include "patch.h"

#include <string>
#include <vector>

#include "file.h"
#include "line.h"
#include "stub.h"

namespace farlink {

Outcome patchExe(std::ostream& out, const ActionOperand& op, const OvlHeader& header,
                 const std::vector<JumpEntry>& entries) {
  const auto planned = planStubs(op, header);
  if (const auto* failure = std::get_if<Failure>(&planned)) return *failure;
  const StubPlan& plan = std::get<StubPlan>(planned);
  const std::string& name = op.exe_to_patch;
  // Not a Line: the name can be of any length.
  out << "Patching file " << name << " at offset 0x";
  common::writeHex(out, plan.start);
  out << ", table len = 0x";
  common::writeHex(out, plan.table_length);
  out << " - end at 0x";
  common::writeHex(out, plan.end);
  common::endLine(out);

  const std::int64_t size = common::fileSize(name);
  if (size < 0) return Failure{Failure::Kind::exe_missing, name};
  if (static_cast<std::uint64_t>(size) < plan.end) {
    return Failure{Failure::Kind::exe_too_small, {}, static_cast<std::uint64_t>(size), plan.end};
  }
  File exe = File::open(name, File::Mode::read_write);
  if (!exe.isOpen()) return Failure{Failure::Kind::exe_open, name};

  // The whole stub table in one read, checked whole before anything is
  // written, so that a bad stub anywhere leaves the EXE as it was.
  std::vector<std::uint8_t> table(plan.table_length);
  if (exe.readAt(table.data(), table.size(), plan.start) != table.size()) {
    return Failure{Failure::Kind::exe_read, name};
  }
  for (std::size_t at = 0; at < table.size(); at += SLOT_SIZE) {
    if (table[at] != JMP_FAR)
      return Failure{Failure::Kind::bad_opcode, {}, table[at], plan.start + at};
  }
  for (std::size_t k = 0; k < entries.size(); ++k) {
    setTarget(&table[k * SLOT_SIZE], entries[k].offset, plan.segment);
  }
  // One write of the table; its opcode bytes go back exactly as read.
  if (!exe.writeAt(table.data(), table.size(), plan.start) || !exe.close()) {
    return Failure{Failure::Kind::exe_write, name};
  }

  for (std::size_t k = 0; k < entries.size(); ++k) {
    common::Line()
        .text("Patching slot 0x")
        .hex(entries[k].slot)
        .text(" jump location of ")
        .hex(plan.segment)
        .text(":")
        .hex(entries[k].offset)
        .text(" at exe offset 0x")
        .hex(plan.start + k * SLOT_SIZE + TARGET_OFFSET_AT)
        .emit(out);
  }
  return std::nullopt;
}

}  // namespace farlink

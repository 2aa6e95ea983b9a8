#include "idc.h"

#include "line.h"
#include "new_file.h"
#include "stub.h"

namespace farlink {

namespace {

// Lines are gathered and written in chunks of about this size.
constexpr std::size_t CHUNK = 64 * 1024;

// Puts the script's three lines for the stub at `address` on `line`, handing
// it to `end` after each; stops at the first `end` that returns false.
template <typename End>
bool slotScript(common::Line& line, const JumpEntry& e, std::uint64_t address,
                std::uint16_t segment, End end) {
  line.text("\t// slot 0x").hex(e.slot);
  if (!end(line)) return false;
  line.text("\tPatchWord(0x").hex(address + TARGET_OFFSET_AT).text(",0x").hex(e.offset).text(");");
  if (!end(line)) return false;
  line.text("\tPatchWord(0x").hex(address + TARGET_SEGMENT_AT).text(",0x").hex(segment).text(");");
  return end(line);
}

// The script on standard output, each line flushed.
Outcome showScript(std::ostream& out, const StubPlan& plan, const std::vector<JumpEntry>& entries) {
  common::Line line;
  line.text("Dry run: the script for ")
      .text(IDC_FILE)
      .text(", starting offset 0x")
      .hex(plan.start)
      .chr(':');
  const auto print = [&out](common::Line& l) {
    const bool written = l.emit(out);
    l.clear();
    return written;
  };
  if (!print(line)) return Failure{Failure::Kind::output_lost};
  std::uint64_t address = plan.start;
  for (const JumpEntry& e : entries) {
    if (!slotScript(line, e, address, plan.segment, print)) {
      return Failure{Failure::Kind::output_lost};
    }
    address += SLOT_SIZE;
  }
  return ok();
}

}  // namespace

Outcome generateIdc(std::ostream& out, const StubPlan& plan, const std::vector<JumpEntry>& entries,
                    const ActionOptions& options) {
  if (options.dry_run) {
    // The real run's check: the directory takes a new file (made, dropped).
    if (!common::NewFile(IDC_FILE).ok()) return Failure{Failure::Kind::idc_write, IDC_FILE};
    return showScript(out, plan, entries);
  }
  common::Line line;
  line.text("Outputing patch commands to ")
      .text(IDC_FILE)
      .text(", starting offset 0x")
      .hex(plan.start);
  if (!line.emit(out)) return Failure{Failure::Kind::output_lost};

  // Signals are not held: one that ends the run leaves no part of the new
  // script behind, and the old one as it was.
  common::NewFile script(IDC_FILE);
  // The file's lines gather on one Line, each ended here.
  const auto endLine = [](common::Line& l) {
    l.chr('\n');
    return true;
  };
  line.clear();
  std::uint64_t address = plan.start;
  for (const JumpEntry& e : entries) {
    if (!script.ok()) break;
    slotScript(line, e, address, plan.segment, endLine);
    address += SLOT_SIZE;
    if (line.view().size() >= CHUNK) {
      script.append(line.view().data(), line.view().size());
      line.clear();
    }
  }
  script.append(line.view().data(), line.view().size());
  if (script.commit(false) != common::NewFile::Commit::done) {
    return Failure{Failure::Kind::idc_write, IDC_FILE};
  }
  return ok();
}

}  // namespace farlink

// Rewriting the EXE's far-jump stubs in place (the stub layout is in stub.h),
// told event by event to a PatchPrinter, and its two printers.
//
// The text: a progress line; with a backup, its line; then, in a dry run,
// one line per stub with its jump now and after, and the summary; in a real
// run one "Patching slot" line per stub, before the write. The JSON
// document's "patch", its keys from "exe" to "written".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "action.h"
#include "failure.h"
#include "json.h"
#include "output.h"
#include "overlay.h"
#include "printer.h"
#include "stub.h"

namespace farlink {

// What a patch with a backup does about it: write one, or keep the file
// that has its name already.
enum class Backup { write, keep };

// One stub of the table, as it is and as the patch makes it.
struct SlotPatch {
  std::uint64_t slot;
  std::uint64_t stub_at;  // its file offset
  Stub before;
  std::uint16_t segment;  // the jump after the patch
  std::uint16_t offset;
  bool changed;  // whether the patch changes any of its bytes
};

// Every event returns whether the output still stands (printer.h).
class PatchPrinter : public common::Printer {
 public:
  using Printer::Printer;

  // The patch of `name` where `plan` places the table begins: a dry run
  // where `dry_run`.
  [[nodiscard]] virtual bool begin(std::string_view name, const StubPlan& plan, bool dry_run) = 0;
  // An interrupted patch of `name` was rolled back; with `journal_kept` the
  // journal could not be removed (the run then fails).
  [[nodiscard]] virtual bool rolledBack(std::string_view name, bool journal_kept) = 0;
  // What the run did, or a dry run would do, about the backup `path`.
  [[nodiscard]] virtual bool backup(Backup backup, std::string_view path) = 0;
  // The stubs begin, then each in turn, then they end: in a dry run with
  // the number of stubs that would change and of all of them.
  [[nodiscard]] virtual bool slotsBegin() = 0;
  [[nodiscard]] virtual bool slot(const SlotPatch& slot) = 0;
  [[nodiscard]] virtual bool dryRunEnd(std::uint64_t changes, std::uint64_t count,
                                       std::string_view name) = 0;
  [[nodiscard]] virtual bool slotsEnd() = 0;
  // The real run's table is written.
  [[nodiscard]] virtual bool written() = 0;
};

std::unique_ptr<PatchPrinter> textPatchPrinter(common::Output& out);
// Into `json`, the run's document, whose "patch" is the next key due.
std::unique_ptr<PatchPrinter> jsonPatchPrinter(common::Output& out, common::Json& json);

// Patches the stub of every entry in the EXE `name`, where `plan` places
// them, to jump to the plan's segment and the entry's offset. All or
// nothing: every check, the opcode of every stub included, is made before
// the first byte is written. Tells `printer` the progress, then each slot;
// returns what failed. With `dry_run` it makes the same checks, shows each
// stub's jump before and after, and writes nothing; with `backup` it first
// saves the EXE whole as <name>.orig, or keeps what has that name where the
// run can trust it (and fails before anything changes where it cannot), and
// a dry run says which it would do.
Outcome patchExe(PatchPrinter& printer, const std::string& name, const StubPlan& plan,
                 const std::vector<JumpEntry>& entries, const ActionOptions& options);

}  // namespace farlink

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

#include <cstdint>
#include <memory>
#include <vector>

#include "action.h"
#include "failure.h"
#include "json.h"
#include "output.h"
#include "overlay.h"
#include "printer.h"
#include "stub.h"

namespace farlink {

inline constexpr const char* IDC_FILE = "patch.idc";

// What the IDC form tells, and its two printers. The text: one console line
// before the script is written; in a dry run a line and then the script
// itself, each of its lines written on its own. The JSON document's "idc",
// its keys from "script" to "written".
// Every event returns whether the output still stands (printer.h).
class IdcPrinter : public common::Printer {
 public:
  using Printer::Printer;

  // The script for `plan` begins: shown in place of being written where
  // `dry_run`.
  [[nodiscard]] virtual bool begin(const StubPlan& plan, bool dry_run) = 0;
  // The slots begin, then each in turn, its stub at the database's
  // `address`, then they end.
  [[nodiscard]] virtual bool slotsBegin() = 0;
  [[nodiscard]] virtual bool slot(const JumpEntry& entry, std::uint64_t address) = 0;
  [[nodiscard]] virtual bool slotsEnd() = 0;
  // The form ends: with the script written, or (a dry run) not.
  [[nodiscard]] virtual bool end(bool written) = 0;
};

std::unique_ptr<IdcPrinter> textIdcPrinter(common::Output& out);
// Into `json`, the run's document, whose "idc" is the next key due.
std::unique_ptr<IdcPrinter> jsonIdcPrinter(common::Output& out, common::Json& json);

// Writes patch.idc for every entry, at the addresses `plan` gives them.
// Tells `printer` of it first; returns what failed. With `dry_run` it shows
// the script instead and leaves patch.idc alone.
Outcome generateIdc(IdcPrinter& printer, const StubPlan& plan,
                    const std::vector<JumpEntry>& entries, const ActionOptions& options);

}  // namespace farlink

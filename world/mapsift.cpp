#include "mapsift.h"

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "diff.h"
#include "diff_printer.h"
#include "dump_printer.h"
#include "input.h"
#include "json.h"
#include "line.h"
#include "message.h"
#include "options.h"
#include "printer.h"
#include "result.h"
#include "shell.h"
#include "world.h"

// Last, for the failure table below: it names a line for every kind.
#include "failure_table.h"

namespace mapsift {

namespace {

enum OptionIndex { DIFF, STABLE, JSON, HELP, VERSION };
constexpr common::Option OPTIONS[] = {
    {'d', "diff",
     "compare two world files, every byte, field by field with\ntheir offsets in the files"},
    {'s', "stable",
     "name each block's offset in the file, not its buffer's\naddress, so that two runs print the "
     "same bytes"},
    {'j', "json", "print one JSON document in place of the text lines"},
    {'h', "help", "print this help and exit"},
    {'V', "version", "print the version and exit"},
};

// What can make a mapsift run fail before its dump or comparison; a
// failure is a common::Failure of these kinds, its one line from the table
// below, which names a line for every kind or does not compile.
enum class FailureKind { unknown_option, syntax, diff_syntax, unreadable, too_large };
using Failure = common::Failure<FailureKind>;

// A form's outcome: the exit status of a form that ran to its end, or what
// failed.
using Result = common::Result<Failure, int>;

// Every failure line of mapsift; holes as in common/message.h.
constexpr std::string_view format(FailureKind kind) {
  switch (kind) {
    case FailureKind::unknown_option:
      return common::UNKNOWN_OPTION;
    case FailureKind::syntax:
      return "Syntax: mapsift path/to/file.wld";
    case FailureKind::diff_syntax:
      return "Syntax: mapsift --diff a.wld b.wld";
    case FailureKind::unreadable:
      return "Unable to open file: {t}";
    case FailureKind::too_large:
      return "World file too large to compare: {t}";
  }
  return {};
}

// The help before the options' lines, and after them, its last line feed
// left to the line that prints it.
constexpr std::string_view HELP_HEAD =
    "Usage: mapsift [option]... path/to/file.wld\n"
    "   or: mapsift [option]... -d a.wld b.wld\n"
    "Dump a DOS world file piece by piece: values as 0x<hex>/<decimal>, the other\n"
    "fields and the blocks as hex-and-character dump lines.\n"
    "\n";
constexpr std::string_view HELP_TAIL =
    "\n"
    "A path of - is standard input.\n"
    "Exit status: 0 once the dump ran, 1 on a failure, told in one line; with\n"
    "--diff, 0 for the same bytes, 1 for differences, 2 on a failure.\n"
    "Read the manual: man mapsift";

// The keys of mapsift's JSON document, in order: the dump's, then the
// comparison's.
constexpr std::string_view DOCUMENT_KEYS[] = {"tool",   "version", "format", "path",      "read",
                                              "needed", "header",  "buf4",   "buf6count", "buf6",
                                              "blocks", "after",   "diff",   "error"};

constexpr common::Tool TOOL{
    "mapsift", OPTIONS, HELP, VERSION, JSON, HELP_HEAD, HELP_TAIL, DOCUMENT_KEYS,
    1,  // the document's format
};

// The printers of one run, one for each form and one for the run.
struct Printers {
  std::unique_ptr<common::RunPrinter> run;
  std::unique_ptr<DumpPrinter> dump;
  std::unique_ptr<DiffPrinter> diff;
};

// The one place that reads whether the run prints text or the JSON
// document: the printers of that one, the document's head written.
Printers makePrinters(const common::Shell& shell, common::Output& out) {
  if (!shell.json()) {
    return {std::make_unique<common::RunText>(out), textDumpPrinter(out, shell.given(STABLE)),
            textDiffPrinter(out)};
  }
  auto run = std::make_unique<common::RunJson>(out, shell);
  common::Json& document = run->document();
  return {std::move(run), jsonDumpPrinter(out, document), jsonDiffPrinter(out, document)};
}

// The --diff form: both files read whole, the first before the second, then
// compared.
Result diff(const std::vector<std::string>& operands, const Printers& p) {
  if (operands.size() != 2) return Failure{FailureKind::diff_syntax};
  if (!p.diff->paths(operands[0], operands[1])) return TROUBLE;
  std::optional<common::Input> inputs[2];
  for (std::size_t k = 0; k < 2; ++k) {
    // Standard input read once is at its end: a second "-" cannot be read.
    if (k == 0 || operands[0] != "-" || operands[1] != "-") {
      inputs[k] = common::readInput(operands[k], MAX_DIFF_BYTES, common::Rest::refused);
    }
    if (!inputs[k]) return Failure{FailureKind::unreadable, operands[k]};
    if (inputs[k]->more) return Failure{FailureKind::too_large, operands[k]};
  }
  return diffWorlds({operands[0], *inputs[0]}, {operands[1], *inputs[1]}, *p.diff);
}

// The dump form.
Result dump(const std::vector<std::string>& operands, const Printers& p) {
  if (operands.size() != 1) return Failure{FailureKind::syntax};
  const std::string& path = operands[0];
  if (!p.dump->path(path)) return 1;
  // The whole file (as much as can matter) is read before anything is
  // printed: a read error anywhere is an unreadable file, never a short one.
  auto input = common::readInput(path, MAX_WORLD_BYTES);
  if (!input) return Failure{FailureKind::unreadable, path};
  return dumpWorld(*input, *p.dump) ? 0 : 1;
}

// The form the command line names, once the options are out.
Result runForm(const common::Shell& shell, const Printers& printers) {
  const common::ParsedArgs& parsed = shell.parsed();
  if (parsed.unknown) return Failure{FailureKind::unknown_option, *parsed.unknown};
  if (shell.given(DIFF)) return diff(parsed.operands, printers);
  return dump(parsed.operands, printers);
}

}  // namespace

std::span<const common::Option> options() {
  return OPTIONS;
}

std::vector<std::string_view> failureLines() {
  // Every kind names a line, and a value past the kinds none: the kinds are
  // the values from 0 up to the first that names none.
  std::vector<std::string_view> lines;
  for (int kind = 0; !format(static_cast<FailureKind>(kind)).empty(); ++kind) {
    lines.push_back(format(static_cast<FailureKind>(kind)));
  }
  return lines;
}

int run(const std::vector<std::string>& args, common::Output& out) {
  common::Shell shell(TOOL, args);
  // Any failure of the --diff form is status 2, as cmp and diff have it,
  // lost output and running out of memory too.
  shell.setFailureStatus(shell.given(DIFF) ? TROUBLE : 1);
  if (const auto status = shell.helpOrVersion(out)) return *status;
  const Printers printers = makePrinters(shell, out);
  const Result form = runForm(shell, printers);
  if (form.ok()) return shell.ended(*printers.run, *form);
  return shell.failed(*printers.run, format(form.failure().kind), form.failure().args());
}

}  // namespace mapsift

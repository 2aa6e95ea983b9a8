#include "farlink.h"

#include <memory>
#include <span>
#include <string_view>
#include <variant>

#include "action.h"
#include "failure.h"
#include "file.h"
#include "find_form.h"
#include "idc.h"
#include "input.h"
#include "json.h"
#include "line.h"
#include "options.h"
#include "overlay.h"
#include "patch.h"
#include "printer.h"
#include "report.h"
#include "shell.h"
#include "stub.h"

namespace farlink {

namespace {

enum OptionIndex { DRY_RUN, BACKUP, FIND, JSON, DIRECTORY, HELP, VERSION };
constexpr common::Option OPTIONS[] = {
    {'n', "dry-run", "make every check, show what would change, write nothing"},
    {'b', "backup", "save the EXE as exe_to_patch.orig before patching it"},
    {'f', "find", "search exe_file for the overlay's stubs; show candidates"},
    {'j', "json", "print one JSON document in place of the text lines"},
    {'C', "directory",
     "change to DIR before opening anything, so that every file\n"
     "named, patch.idc too, is taken in it; a further -C is taken\nfrom the one before",
     "DIR"},
    {'h', "help", "print this help and exit"},
    {'V', "version", "print the version and exit"},
};

// The help before the options' lines, and after them, its last line feed
// left to the line that prints it.
constexpr std::string_view HELP_HEAD =
    "Usage: farlink [option]... overlay_file\n"
    "       farlink [option]... overlay_file exe_to_patch,exe_offset,segment_value\n"
    "       farlink [option]... overlay_file idc,exe_offset,segment_value\n"
    "       farlink [option]... -f overlay_file exe_file\n"
    "Report a DOS overlay file's header and jump table; then patch the far-jump\n"
    "stubs of its EXE in place, or write the same patches to patch.idc, or find\n"
    "where in the EXE the stubs lie.\n"
    "\n";
constexpr std::string_view HELP_TAIL =
    "\n"
    "exe_offset and segment_value are hexadecimal, with or without 0x.\n"
    "exe_offset is where slot 0's stub lies: for the patch form a file offset;\n"
    "--find shows it with its image offset (the file offset less the EXE header's\n"
    "size). For the IDC form it is the database's address of slot 0's stub: the\n"
    "load segment * 16 + the image offset (0x10000 + the image offset for an image\n"
    "loaded at segment 0x1000). segment_value is the segment the overlay's code\n"
    "sits at; in an EXE on disk it is relative to the load image, since DOS adds\n"
    "the load segment to every relocated segment word.\n"
    "exe_to_patch is a plain file name in the current directory: letters, digits,\n"
    "-, _ and . alone, no directory part. Run farlink in the EXE's directory, or\n"
    "name that directory with -C DIR.\n"
    "An overlay_file of - is standard input.\n"
    "Exit status: 0 on success, 1 on any failure, told in one line.\n"
    "Read the manual: man farlink";

// The printers of one run, one for each form and one for the run.
struct Printers {
  std::unique_ptr<common::RunPrinter> run;
  std::unique_ptr<ReportPrinter> report;
  std::unique_ptr<PatchPrinter> patch;
  std::unique_ptr<IdcPrinter> idc;
  std::unique_ptr<FindPrinter> find;
};

// Everything from the operands on; `parsed` is the command line sorted.
Outcome runOverlay(const std::string& program, const common::ParsedArgs& parsed,
                   const Printers& p) {
  const std::vector<std::string>& operands = parsed.operands;
  const ActionOptions options{parsed.given[DRY_RUN], parsed.given[BACKUP]};
  const bool find = parsed.given[FIND];
  // A -C with no directory after it is a command line of the wrong shape.
  if (find && (operands.size() != 2 || parsed.without_value)) return Failure::findSyntax(program);
  if (operands.empty() || operands.size() > 2 || parsed.without_value) {
    return Failure::syntax(program);
  }
  if (options.backup && find) return Failure::backupPatchOnly();
  const auto action = operands.size() == 2 && !find ? matchAction(operands[1]) : std::nullopt;
  if (options.backup &&
      (operands.size() == 1 || (action && action->kind == ActionOperand::Kind::idc))) {
    return Failure::backupPatchOnly();
  }
  const std::string& path = operands[0];
  if (!p.report->overlay(path)) return Failure::outputLost();
  // Every check of the command line is made; nothing is opened yet, so that
  // each operand, and patch.idc, is taken in the last directory.
  if (const auto dir = common::enterDirectories(parsed.values[DIRECTORY])) {
    return Failure::directoryUnusable(*dir);
  }
  // The whole overlay (as much as can matter) is read before anything is
  // printed: a read error anywhere is an unreadable file, never a short one.
  auto input = common::readInput(path, MAX_OVERLAY_BYTES);
  if (!input) return Failure::ovlUnreadable(path);
  OverlayFile overlay{std::move(*input)};
  OvlHeader header{};
  if (!readHeaders(overlay, header)) return Failure::ovlShortHeader(path);

  if (!p.report->header(header, overlay.header_at)) return Failure::outputLost();
  std::vector<JumpEntry> entries;
  if (!readJumpTable(overlay, header, entries)) return Failure::ovlShortTable(path);
  if (find) {
    // The form prints no listing, but tells where the table ends.
    if (!p.report->tableEnd(tableEnd(entries))) return Failure::outputLost();
    return findStubs(*p.find, header, entries, operands[1], path == "-");
  }

  // The entries are built in ascending slot order, the order both the
  // listing and the stub table need; nothing reorders them.
  if (!p.report->listing(entries, overlay.header_at)) return Failure::outputLost();
  const std::uint64_t end = tableEnd(entries);
  if (!p.report->tableEnd(end)) return Failure::outputLost();
  if (operands.size() == 1) return printed(p.report->summary(entries, end));
  if (!action) return Failure::unrecognizedArgument(operands[1]);
  // Both forms read and check their numbers alike, before printing anything.
  const auto plan = planStubs(*action, header);
  if (!plan.ok()) return plan.failure();
  return action->kind == ActionOperand::Kind::idc
             ? generateIdc(*p.idc, *plan, entries, options)
             : patchExe(*p.patch, action->exe_to_patch, *plan, entries, options);
}

// The keys of farlink's JSON document, in order.
constexpr std::string_view DOCUMENT_KEYS[] = {"tool",   "version", "format",    "overlay",
                                              "header", "entries", "table_end", "summary",
                                              "patch",  "idc",     "find",      "error"};

constexpr common::Tool TOOL{
    "farlink", OPTIONS, HELP, VERSION, JSON, HELP_HEAD, HELP_TAIL, DOCUMENT_KEYS,
    1,  // the document's format
};

// The one place that reads whether the run prints text or the JSON
// document: the printers of that one, the document's head written.
Printers makePrinters(const common::Shell& shell, common::Output& out) {
  if (!shell.json()) {
    return {std::make_unique<common::RunText>(out), textReportPrinter(out), textPatchPrinter(out),
            textIdcPrinter(out), textFindPrinter(out)};
  }
  auto run = std::make_unique<common::RunJson>(out, shell);
  common::Json& json = run->document();
  return {std::move(run), jsonReportPrinter(out, json), jsonPatchPrinter(out, json),
          jsonIdcPrinter(out, json), jsonFindPrinter(out, json)};
}

// The run once --help and --version are out.
Outcome runCommand(const common::Shell& shell, const Printers& printers) {
  if (shell.parsed().unknown) return Failure::unknownOption(*shell.parsed().unknown);
  return runOverlay(shell.program(), shell.parsed(), printers);
}

}  // namespace

std::span<const common::Option> options() {
  return OPTIONS;
}

int run(const std::vector<std::string>& args, common::Output& out) {
  const common::Shell shell(TOOL, args);
  if (const auto status = shell.helpOrVersion(out)) return *status;
  const Printers printers = makePrinters(shell, out);
  const Outcome outcome = runCommand(shell, printers);
  if (outcome.ok()) return shell.ended(*printers.run, 0);
  const Failure& failure = outcome.failure();
  return shell.failed(*printers.run, failureLine(failure.kind), failure.args());
}

}  // namespace farlink

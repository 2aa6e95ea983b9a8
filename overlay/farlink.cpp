#include "farlink.h"

#include <memory>
#include <optional>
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

// What the run itself tells, besides its form's events: how it ended.
// Every event returns whether the output still stands (printer.h).
class RunPrinter : public common::Printer {
 public:
  using Printer::Printer;
  // The run failed with `failure`.
  [[nodiscard]] virtual bool failed(const Failure& failure) = 0;
  // The form ran to its end.
  [[nodiscard]] virtual bool finished() = 0;
};

// The text: a failure's line; nothing at the end.
class RunText final : public common::TextPrinter<RunPrinter> {
 public:
  explicit RunText(common::Output& out) : TextPrinter(out) {}
  bool failed(const Failure& failure) override {
    common::Line line;
    return !failureLine(line, failure) || emit(line);
  }
  bool finished() override { return stands(); }
};

// The JSON document; at the end its "error", the failure line's text or
// null, and the document written out. The run's one document is this
// printer's own; the forms' JSON printers write into it too.
class RunJson final : public common::JsonPrinter<RunPrinter> {
 public:
  explicit RunJson(common::Output& out) : JsonPrinter(out, document_), document_(out) {}
  bool failed(const Failure& failure) override {
    common::Line text;
    if (!failureLine(text, failure)) return stands();
    document_.finish(text.view());
    return stands();
  }
  bool finished() override {
    document_.finish(std::nullopt);
    return stands();
  }
  common::Json& document() { return document_; }

 private:
  common::Json document_;
};

// The printers of one run, one for each form and one for the run.
struct Printers {
  std::unique_ptr<RunPrinter> run;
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

// Prints `text` and a line feed in one write.
Outcome printLine(common::Output& out, std::string_view text, std::string_view more = {}) {
  common::Line line;
  return printed(out.emit(line.text(text).text(more)));
}

// The keys of farlink's JSON document, in order.
constexpr std::string_view DOCUMENT_KEYS[] = {"tool",   "version", "format",    "overlay",
                                              "header", "entries", "table_end", "summary",
                                              "patch",  "idc",     "find",      "error"};
// Bumped when a key of the document changes meaning.
constexpr std::uint64_t DOCUMENT_FORMAT = 1;

// The one place that reads whether the run prints text or the JSON
// document: the printers of that one, the document's head written.
Printers makePrinters(const common::ParsedArgs& parsed, common::Output& out) {
  // Given, not merely mentioned: the j of "-Cjunk" is a directory's name.
  if (!parsed.given[JSON]) {
    return {std::make_unique<RunText>(out), textReportPrinter(out), textPatchPrinter(out),
            textIdcPrinter(out), textFindPrinter(out)};
  }
  auto run = std::make_unique<RunJson>(out);
  common::Json& json = run->document();
  json.beginObject(DOCUMENT_KEYS);
  json.field("tool").plain("farlink");
  json.field("version").plain(TOOLS_VERSION);
  json.field("format").number(DOCUMENT_FORMAT);
  return {std::move(run), jsonReportPrinter(out, json), jsonPatchPrinter(out, json),
          jsonIdcPrinter(out, json), jsonFindPrinter(out, json)};
}

// The options first, in this order: an unknown one, help, version. --help
// and --version are text even with --json; every other outcome is told in
// the JSON document where the command line asks for one, whose printers are
// made into `printers`.
Outcome runCommand(const std::vector<std::string>& args, common::Output& out,
                   std::optional<Printers>& printers) {
  const auto given = std::span<const std::string>(args).subspan(args.empty() ? 0 : 1);
  const auto parsed = common::parseArgs(given, OPTIONS);
  if (!parsed.unknown && parsed.given[HELP]) {
    return printLine(out, std::string(HELP_HEAD) + common::optionHelp(OPTIONS), HELP_TAIL);
  }
  if (!parsed.unknown && parsed.given[VERSION]) return printLine(out, "farlink ", TOOLS_VERSION);
  printers = makePrinters(parsed, out);
  if (parsed.unknown) return Failure::unknownOption(*parsed.unknown);
  return runOverlay(args.empty() ? std::string() : args[0], parsed, *printers);
}

}  // namespace

std::span<const common::Option> options() {
  return OPTIONS;
}

int run(const std::vector<std::string>& args, common::Output& out) {
  std::optional<Printers> printers;
  const Outcome outcome = runCommand(args, out, printers);
  // --help and --version, printed before any printer is made: a failure
  // there is lost output, with no line.
  if (!printers) return outcome.ok() ? 0 : 1;
  if (outcome.ok()) return printers->run->finished() ? 0 : 1;
  // The status is 1 whether or not the line could be printed.
  (void)printers->run->failed(outcome.failure());
  return 1;
}

}  // namespace farlink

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
#include "startup.h"
#include "world.h"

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

// What can make a mapsift run fail before its dump or comparison, as values
// made by the factory that names them; fail() prints the one line from the
// table below, which names a line for every kind or does not compile.
struct Failure {
  enum class Kind { unknown_option, syntax, diff_syntax, unreadable, too_large };
  Kind kind;
  std::string text = {};  // the line's text hole

  // The argument as given.
  static Failure unknownOption(std::string argument) {
    return {Kind::unknown_option, std::move(argument)};
  }
  static Failure syntax() { return {Kind::syntax}; }
  static Failure diffSyntax() { return {Kind::diff_syntax}; }
  static Failure unreadable(std::string path) { return {Kind::unreadable, std::move(path)}; }
  static Failure tooLarge(std::string path) { return {Kind::too_large, std::move(path)}; }
};

// A kind the switch below leaves out is a build error, not a silent run.
#pragma GCC diagnostic error "-Wswitch"
#pragma GCC diagnostic error "-Wswitch-enum"

// Every failure line of mapsift; holes as in common/message.h.
constexpr std::string_view format(Failure::Kind kind) {
  switch (kind) {
    case Failure::Kind::unknown_option:
      return common::UNKNOWN_OPTION;
    case Failure::Kind::syntax:
      return "Syntax: mapsift path/to/file.wld";
    case Failure::Kind::diff_syntax:
      return "Syntax: mapsift --diff a.wld b.wld";
    case Failure::Kind::unreadable:
      return "Unable to open file: {t}";
    case Failure::Kind::too_large:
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
// Bumped when a key of the document changes meaning.
constexpr std::uint64_t DOCUMENT_FORMAT = 1;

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
    return common::printMessage(output(), format(failure.kind), {failure.text});
  }
  bool finished() override { return stands(); }
};

// The JSON document, its head written at once; at the end its "error", the
// failure line's text or null, and the document written out. The run's one
// document is this printer's own (the base only keeps a reference to it);
// the forms' JSON printers write into it too.
class RunJson final : public common::JsonPrinter<RunPrinter> {
 public:
  explicit RunJson(common::Output& out) : JsonPrinter(out, document_), document_(out) {
    document_.beginObject(DOCUMENT_KEYS);
    document_.field("tool").plain("mapsift");
    document_.field("version").plain(TOOLS_VERSION);
    document_.field("format").number(DOCUMENT_FORMAT);
  }
  bool failed(const Failure& failure) override {
    common::Line text;
    common::formatMessage(text, format(failure.kind), {failure.text});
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
  std::unique_ptr<DumpPrinter> dump;
  std::unique_ptr<DiffPrinter> diff;
};

// The one place that reads whether the run prints text or the JSON
// document: the printers of that one, the document's head written.
Printers makePrinters(std::span<const std::string> given, common::Output& out, bool stable) {
  if (!common::mentions(given, OPTIONS[JSON])) {
    return {std::make_unique<RunText>(out), textDumpPrinter(out, stable), textDiffPrinter(out)};
  }
  auto run = std::make_unique<RunJson>(out);
  common::Json& document = run->document();
  return {std::move(run), jsonDumpPrinter(out, document), jsonDiffPrinter(out, document)};
}

// Tells a failure, and gives `status`, whether or not it could be told.
int fail(RunPrinter& printer, const Failure& failure, int status = 1) {
  (void)printer.failed(failure);
  return status;
}

// The status of a form that ran to its end: `status`, or `lost` when output
// was lost on the way (or at the end, writing the JSON document out).
int ended(RunPrinter& printer, int status, int lost) {
  return printer.finished() ? status : lost;
}

// The --diff form: both files read whole, the first before the second, then
// compared. Every failure is status 2.
int diff(const std::vector<std::string>& operands, const Printers& p) {
  if (operands.size() != 2) return fail(*p.run, Failure::diffSyntax(), TROUBLE);
  if (!p.diff->paths(operands[0], operands[1])) return ended(*p.run, TROUBLE, TROUBLE);
  std::optional<common::Input> inputs[2];
  for (std::size_t k = 0; k < 2; ++k) {
    // Standard input read once is at its end: a second "-" cannot be read.
    if (k == 0 || operands[0] != "-" || operands[1] != "-") {
      inputs[k] = common::readInput(operands[k], MAX_DIFF_BYTES, common::Rest::refused);
    }
    if (!inputs[k]) return fail(*p.run, Failure::unreadable(operands[k]), TROUBLE);
    if (inputs[k]->more) return fail(*p.run, Failure::tooLarge(operands[k]), TROUBLE);
  }
  const DiffStatus status =
      diffWorlds({operands[0], *inputs[0]}, {operands[1], *inputs[1]}, *p.diff);
  return ended(*p.run, status, TROUBLE);
}

// The dump form.
int dump(const std::vector<std::string>& operands, const Printers& p) {
  if (operands.size() != 1) return fail(*p.run, Failure::syntax());
  const std::string& path = operands[0];
  if (!p.dump->path(path)) return ended(*p.run, 1, 1);
  // The whole file (as much as can matter) is read before anything is
  // printed: a read error anywhere is an unreadable file, never a short one.
  auto input = common::readInput(path, MAX_WORLD_BYTES);
  if (!input) return fail(*p.run, Failure::unreadable(path));
  return ended(*p.run, dumpWorld(*input, *p.dump) ? 0 : 1, 1);
}

}  // namespace

std::span<const common::Option> options() {
  return OPTIONS;
}

int run(const std::vector<std::string>& args, common::Output& out) {
  const auto given = std::span<const std::string>(args).subspan(args.empty() ? 0 : 1);
  const auto parsed = common::parseArgs(given, OPTIONS);
  // Any failure of the --diff form is status 2, as cmp and diff have it.
  const int failure = parsed.given[DIFF] ? TROUBLE : 1;
  common::setOutOfMemoryStatus(failure);
  // The options first, in this order: an unknown one, help, version. --help
  // and --version are text even with --json; every other outcome, an
  // unknown option's failure included, is told in the JSON document where
  // the command line asks for one.
  common::Line line;
  if (!parsed.unknown && parsed.given[HELP]) {
    return out.emit(line.text(HELP_HEAD).text(common::optionHelp(OPTIONS)).text(HELP_TAIL))
               ? 0
               : failure;
  }
  if (!parsed.unknown && parsed.given[VERSION]) {
    return out.emit(line.text("mapsift ").text(TOOLS_VERSION)) ? 0 : failure;
  }
  const Printers printers = makePrinters(given, out, parsed.given[STABLE]);
  if (parsed.unknown) return fail(*printers.run, Failure::unknownOption(*parsed.unknown), failure);
  if (parsed.given[DIFF]) return diff(parsed.operands, printers);
  return dump(parsed.operands, printers);
}

}  // namespace mapsift

#include "mapsift.h"

#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "diff.h"
#include "input.h"
#include "json.h"
#include "line.h"
#include "message.h"
#include "options.h"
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

// The status of a form that ran to its end: `status`, once the JSON document
// (where there is one) is finished without an error; `lost` when output was
// lost on the way.
int ended(common::Output& out, int status, int lost) {
  if (!out.json()) return status;
  out.document().finish(std::nullopt);
  return out.lost() ? lost : status;
}

// Prints a failure's line, or in the JSON document ends it with the line's
// text as its "error", and gives `status`, whether or not it could be
// printed.
int fail(common::Output& out, const Failure& failure, int status = 1) {
  const common::MessageArgs args{failure.text};
  if (out.json()) {
    common::Line text;
    common::formatMessage(text, format(failure.kind), args);
    out.document().finish(text.view());
  } else {
    (void)common::printMessage(out, format(failure.kind), args);
  }
  return status;
}

// The --diff form: both files read whole, the first before the second, then
// compared. Every failure is status 2.
int diff(const std::vector<std::string>& operands, common::Output& out) {
  if (operands.size() != 2) return fail(out, Failure::diffSyntax(), TROUBLE);
  if (out.json()) beginDiffJson(out.document(), operands[0], operands[1]);
  std::optional<common::Input> inputs[2];
  for (std::size_t k = 0; k < 2; ++k) {
    // Standard input read once is at its end: a second "-" cannot be read.
    if (k == 0 || operands[0] != "-" || operands[1] != "-") {
      inputs[k] = common::readInput(operands[k], MAX_DIFF_BYTES, common::Rest::refused);
    }
    if (!inputs[k]) return fail(out, Failure::unreadable(operands[k]), TROUBLE);
    if (inputs[k]->more) return fail(out, Failure::tooLarge(operands[k]), TROUBLE);
  }
  return ended(out, diffWorlds({operands[0], *inputs[0]}, {operands[1], *inputs[1]}, out), TROUBLE);
}

// The dump form.
int dump(const std::vector<std::string>& operands, common::Output& out, bool stable) {
  if (operands.size() != 1) return fail(out, Failure::syntax());
  const std::string& path = operands[0];
  if (out.json()) {
    out.document().field("path");
    out.document().text(path);
  }
  // The whole file (as much as can matter) is read before anything is
  // printed: a read error anywhere is an unreadable file, never a short one.
  auto input = common::readInput(path, MAX_WORLD_BYTES);
  if (!input) return fail(out, Failure::unreadable(path));
  return ended(out, dumpWorld(*input, out, stable) ? 0 : 1, 1);
}

// The keys of mapsift's JSON document, in order: the dump's, then the
// comparison's.
constexpr std::string_view DOCUMENT_KEYS[] = {"tool",   "version", "format", "path",      "read",
                                              "needed", "header",  "buf4",   "buf6count", "buf6",
                                              "blocks", "after",   "diff",   "error"};
// Bumped when a key of the document changes meaning.
constexpr std::uint64_t DOCUMENT_FORMAT = 1;

}  // namespace

std::span<const common::Option> options() {
  return OPTIONS;
}

std::vector<std::string_view> failureLines() {
  // Every kind names a line, and a value past the kinds none: the kinds are
  // the values from 0 up to the first that names none.
  std::vector<std::string_view> lines;
  for (int kind = 0; !format(static_cast<Failure::Kind>(kind)).empty(); ++kind) {
    lines.push_back(format(static_cast<Failure::Kind>(kind)));
  }
  return lines;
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
  if (common::mentions(given, OPTIONS[JSON])) {
    out.startJson();
    common::Json& json = out.document();
    json.beginObject(DOCUMENT_KEYS);
    json.field("tool");
    json.plain("mapsift");
    json.field("version");
    json.plain(TOOLS_VERSION);
    json.field("format");
    json.number(DOCUMENT_FORMAT);
  }
  if (parsed.unknown) return fail(out, Failure::unknownOption(*parsed.unknown), failure);
  if (parsed.given[DIFF]) return diff(parsed.operands, out);
  return dump(parsed.operands, out, parsed.given[STABLE]);
}

}  // namespace mapsift

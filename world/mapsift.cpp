#include "mapsift.h"

#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "diff.h"
#include "line.h"
#include "message.h"
#include "options.h"
#include "world.h"

namespace mapsift {

namespace {

enum OptionIndex { STABLE, HELP, VERSION, DIFF };
constexpr common::Option OPTIONS[] = {
    {'s', "stable"}, {'h', "help"}, {'V', "version"}, {'d', "diff"}};

// Every failure line of mapsift; holes as in common/message.h.
constexpr std::string_view SYNTAX = "Syntax: mapsift path/to/file.wld";
constexpr std::string_view UNREADABLE = "Unable to open file: {t}";
constexpr std::string_view DIFF_SYNTAX = "Syntax: mapsift --diff a.wld b.wld";
constexpr std::string_view TOO_LARGE = "World file too large to compare: {t}";

constexpr std::string_view HELP_TEXT =
    "Usage: mapsift [option]... path/to/file.wld\n"
    "   or: mapsift [option]... -d a.wld b.wld\n"
    "Dump a DOS world file piece by piece: values as 0x<hex>/<decimal>, the other\n"
    "fields and the blocks as hex-and-character dump lines.\n"
    "\n"
    "  -d, --diff     compare two world files, every byte, field by field with\n"
    "                 their offsets in the files\n"
    "  -s, --stable   name each block's offset in the file, not its buffer's\n"
    "                 address, so that two runs print the same bytes\n"
    "  -h, --help     print this help and exit\n"
    "  -V, --version  print the version and exit\n"
    "\n"
    "A path of - is standard input.\n"
    "Exit status: 0 once the dump ran, 1 on a failure, told in one line; with\n"
    "--diff, 0 for the same bytes, 1 for differences, 2 on a failure.\n"
    "Read the manual: man mapsift\n";

// Prints a failure line and gives `status`.
int fail(std::ostream& out, std::string_view format, std::string_view text = {}, int status = 1) {
  common::printMessage(out, format, text);
  return status;
}

// The --diff form: both files read whole, the first before the second, then
// compared. Every failure is status 2.
int diff(const std::vector<std::string>& operands, std::ostream& out) {
  if (operands.size() != 2) return fail(out, DIFF_SYNTAX, {}, TROUBLE);
  std::optional<common::Input> inputs[2];
  for (std::size_t k = 0; k < 2; ++k) {
    // Standard input read once is at its end: a second "-" cannot be read.
    ReadFailure why = ReadFailure::unreadable;
    if (k == 0 || operands[0] != "-" || operands[1] != "-") {
      inputs[k] = readWhole(operands[k], MAX_DIFF_BYTES, why);
    }
    if (!inputs[k]) {
      return fail(out, why == ReadFailure::too_large ? TOO_LARGE : UNREADABLE, operands[k],
                  TROUBLE);
    }
  }
  return diffWorlds({operands[0], inputs[0]->bytes.get(), inputs[0]->size},
                    {operands[1], inputs[1]->bytes.get(), inputs[1]->size}, out);
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out) {
  const auto parsed =
      common::parseArgs(std::span<const std::string>(args).subspan(args.empty() ? 0 : 1), OPTIONS);
  // Any failure of the --diff form is status 2, as cmp and diff have it.
  const int failure = parsed.given[DIFF] ? TROUBLE : 1;
  // The options first, in this order: an unknown one, help, version.
  if (parsed.unknown) return fail(out, common::UNKNOWN_OPTION, *parsed.unknown, failure);
  if (parsed.given[HELP]) {
    out << HELP_TEXT;
    out.flush();
    return out ? 0 : failure;
  }
  if (parsed.given[VERSION]) {
    out << "mapsift " << TOOLS_VERSION;
    return common::endLine(out) ? 0 : failure;
  }
  if (parsed.given[DIFF]) return diff(parsed.operands, out);
  if (parsed.operands.size() != 1) return fail(out, SYNTAX);
  const std::string& path = parsed.operands[0];
  // The whole file (as much as can matter) is read before anything is
  // printed: a read error anywhere is an unreadable file, never a short one.
  auto input = common::readInput(path, MAX_WORLD_BYTES);
  if (!input) return fail(out, UNREADABLE, path);
  WorldReader in(std::move(*input));
  return dumpWorld(in, out, parsed.given[STABLE]) ? 0 : 1;
}

}  // namespace mapsift

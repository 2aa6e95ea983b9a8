#include "mapsift.h"

#include <span>
#include <string_view>
#include <utility>

#include "line.h"
#include "message.h"
#include "options.h"
#include "world.h"

namespace mapsift {

namespace {

enum OptionIndex { STABLE, HELP, VERSION };
constexpr common::Option OPTIONS[] = {{'s', "stable"}, {'h', "help"}, {'V', "version"}};

// Every failure line of mapsift; holes as in common/message.h.
constexpr std::string_view SYNTAX = "Syntax: mapsift path/to/file.wld";
constexpr std::string_view UNREADABLE = "Unable to open file: {t}";

constexpr std::string_view HELP_TEXT =
    "Usage: mapsift [option]... path/to/file.wld\n"
    "Dump a DOS world file piece by piece: values as 0x<hex>/<decimal>, the other\n"
    "fields and the blocks as hex-and-character dump lines.\n"
    "\n"
    "  -s, --stable   name each block's offset in the file, not its buffer's\n"
    "                 address, so that two runs print the same bytes\n"
    "  -h, --help     print this help and exit\n"
    "  -V, --version  print the version and exit\n"
    "\n"
    "A path of - is standard input.\n"
    "Exit status: 0 once the dump ran, 1 on a failure, told in one line.\n"
    "Read the manual: man mapsift\n";

// Prints a failure line and gives status 1.
int fail(std::ostream& out, std::string_view format, std::string_view text = {}) {
  common::printMessage(out, format, text);
  return 1;
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out) {
  const auto parsed =
      common::parseArgs(std::span<const std::string>(args).subspan(args.empty() ? 0 : 1), OPTIONS);
  // The options first, in this order: an unknown one, help, version.
  if (parsed.unknown) return fail(out, common::UNKNOWN_OPTION, *parsed.unknown);
  if (parsed.given[HELP]) {
    out << HELP_TEXT;
    out.flush();
    return out ? 0 : 1;
  }
  if (parsed.given[VERSION]) {
    out << "mapsift " << TOOLS_VERSION;
    return common::endLine(out) ? 0 : 1;
  }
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

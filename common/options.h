// Command-line options in the GNU manner, parsed by hand:
//   -n, --dry-run       short and long forms
//   -nb                 short options bundled
//   -C DIR, -CDIR       an option that takes a value: the rest of its bundle
//   -nC DIR, -nCDIR       or, where nothing follows its letter, the next
//   --directory=DIR       argument, whatever it begins with; the long form
//   --directory DIR       with "=" or followed by the value
//   --                  ends the options: everything after it is an operand
//   -                   a lone dash is an operand (standard input)
// Options may stand anywhere among the operands.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// The line for an argument that looks like an option and is none.
inline constexpr std::string_view UNKNOWN_OPTION = "Unknown option: {t}";

struct Option {
  char short_name;
  std::string_view long_name;  // without the leading "--"
  // What --help says of it; a line feed in it goes on in the help's column.
  std::string_view help;
  // For an option that takes a value, the value's name in --help ("DIR");
  // empty for one that takes none.
  std::string_view value = {};
};

struct ParsedArgs {
  std::vector<std::string> operands;
  // One flag per option, in the table's order: given anywhere before a "--",
  // also in a bundle that holds an unknown letter.
  std::vector<bool> given;
  // Per option, in the table's order, the values given to it, in the order
  // of the command line; empty for an option that takes none.
  std::vector<std::vector<std::string>> values;
  std::optional<std::string> unknown;  // the first argument that is no option, as given
  // The last argument, as given, when it is an option that takes a value and
  // so has none.
  std::optional<std::string> without_value;
};

// The option lines of --help, one per option of `table` in its order, each
// "  -x, --long" (or "  -x, --long=VALUE") and its help in one column after
// the longest, every line ended with a line feed.
std::string optionHelp(std::span<const Option> table);

// Sorts `args` (the program name left out) into options of `table`, their
// values, and operands.
ParsedArgs parseArgs(std::span<const std::string> args, std::span<const Option> table);

// Enters each of `dirs` in turn, each taken from the one before, as make's
// and git's -C do. Returns the first that cannot be entered, or nullopt when
// all were.
std::optional<std::string> enterDirectories(std::span<const std::string> dirs);

}  // namespace common

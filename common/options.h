// Command-line options in the GNU manner, parsed by hand:
//   -n, --dry-run       short and long forms
//   -nb                 short options bundled
//   --                  ends the options: everything after it is an operand
//   -                   a lone dash is an operand (standard input)
// Options may stand anywhere among the operands. None of them takes a value.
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
};

struct ParsedArgs {
  std::vector<std::string> operands;
  std::vector<bool> given;             // one flag per option, in the table's order
  std::optional<std::string> unknown;  // the first argument that is no option, as given
};

// The option lines of --help, one per option of `table` in its order, each
// "  -x, --long" and its help in one column after the longest, every line
// ended with a line feed.
std::string optionHelp(std::span<const Option> table);

// Whether `args` (the program name left out) ask for `option` anywhere
// before a "--": its long form, or its letter in a bundle of short ones,
// even one that holds an unknown letter too. For an option that changes how
// every outcome is told, the failure to parse the rest included.
bool mentions(std::span<const std::string> args, const Option& option);

// Sorts `args` (the program name left out) into options of `table` and
// operands.
ParsedArgs parseArgs(std::span<const std::string> args, std::span<const Option> table);

}  // namespace common

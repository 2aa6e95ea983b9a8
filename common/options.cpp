#include "options.h"

#include <algorithm>

namespace common {

std::string optionHelp(std::span<const Option> table) {
  std::size_t longest = 0;
  for (const Option& o : table) longest = std::max(longest, o.long_name.size());
  // "  -x, --" and the longest name, then two blanks.
  const std::string indent(8 + longest + 2, ' ');
  std::string text;
  for (const Option& o : table) {
    text += "  -";
    text += o.short_name;
    text += ", --";
    text += o.long_name;
    text.append(longest - o.long_name.size() + 2, ' ');
    for (const char c : o.help) {
      text += c;
      if (c == '\n') text += indent;
    }
    text += '\n';
  }
  return text;
}

bool mentions(std::span<const std::string> args, const Option& option) {
  for (const std::string& arg : args) {
    if (arg == "--") return false;
    if (arg.size() < 2 || arg[0] != '-') continue;
    if (arg[1] == '-') {
      if (std::string_view(arg).substr(2) == option.long_name) return true;
    } else if (arg.find(option.short_name, 1) != std::string::npos) {
      return true;
    }
  }
  return false;
}

ParsedArgs parseArgs(std::span<const std::string> args, std::span<const Option> table) {
  ParsedArgs parsed;
  parsed.given.assign(table.size(), false);
  // Records the option `found` at, or the unknown argument `arg`.
  const auto take = [&](std::size_t found, const std::string& arg) {
    if (found < table.size()) {
      parsed.given[found] = true;
    } else if (!parsed.unknown) {
      parsed.unknown = arg;
    }
  };
  bool options_end = false;
  for (const std::string& arg : args) {
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      parsed.operands.push_back(arg);
    } else if (arg == "--") {
      options_end = true;
    } else if (arg[1] == '-') {
      const std::string_view name = std::string_view(arg).substr(2);
      std::size_t found = 0;
      while (found < table.size() && table[found].long_name != name) ++found;
      take(found, arg);
    } else {
      // A bundle is one argument: one unknown letter makes it unknown whole.
      for (std::size_t i = 1; i < arg.size(); ++i) {
        std::size_t found = 0;
        while (found < table.size() && table[found].short_name != arg[i]) ++found;
        take(found, arg);
      }
    }
  }
  return parsed;
}

}  // namespace common

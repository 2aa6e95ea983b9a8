#include "options.h"

#include <algorithm>

namespace common {

namespace {

// "--long" or "--long=VALUE", as --help shows it.
std::string longForm(const Option& o) {
  std::string text = "--";
  text += o.long_name;
  if (!o.value.empty()) {
    text += '=';
    text += o.value;
  }
  return text;
}

}  // namespace

std::string optionHelp(std::span<const Option> table) {
  std::size_t longest = 0;
  for (const Option& o : table) longest = std::max(longest, longForm(o).size());
  // "  -x, " and the longest long form, then two blanks.
  const std::string indent(6 + longest + 2, ' ');
  std::string text;
  for (const Option& o : table) {
    const std::string long_form = longForm(o);
    text += "  -";
    text += o.short_name;
    text += ", ";
    text += long_form;
    text.append(longest - long_form.size() + 2, ' ');
    for (const char c : o.help) {
      text += c;
      if (c == '\n') text += indent;
    }
    text += '\n';
  }
  return text;
}

ParsedArgs parseArgs(std::span<const std::string> args, std::span<const Option> table) {
  ParsedArgs parsed;
  parsed.given.assign(table.size(), false);
  parsed.values.resize(table.size());
  // Records the option `found` at, or the unknown argument `arg`.
  const auto take = [&](std::size_t found, const std::string& arg) {
    if (found < table.size()) {
      parsed.given[found] = true;
    } else if (!parsed.unknown) {
      parsed.unknown = arg;
    }
  };
  bool options_end = false;
  for (std::size_t at = 0; at < args.size(); ++at) {
    const std::string& arg = args[at];
    // The value of the option `found`: `inline_value` when the argument
    // holds it, else the next argument, taken whole.
    const auto takeValue = [&](std::size_t found, std::optional<std::string_view> inline_value) {
      if (inline_value) {
        parsed.values[found].emplace_back(*inline_value);
      } else if (at + 1 < args.size()) {
        parsed.values[found].push_back(args[++at]);
      } else {
        parsed.without_value = arg;
      }
    };
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      parsed.operands.push_back(arg);
    } else if (arg == "--") {
      options_end = true;
    } else if (arg[1] == '-') {
      std::string_view name = std::string_view(arg).substr(2);
      std::optional<std::string_view> inline_value;
      // Only an option that takes a value has an "=" in its long form.
      const auto equals = name.find('=');
      std::size_t found = 0;
      while (found < table.size() &&
             !(table[found].long_name == name.substr(0, equals) &&
               (equals == std::string_view::npos || !table[found].value.empty()))) {
        ++found;
      }
      take(found, arg);
      if (found < table.size() && !table[found].value.empty()) {
        if (equals != std::string_view::npos) inline_value = name.substr(equals + 1);
        takeValue(found, inline_value);
      }
    } else {
      // A bundle is one argument: one unknown letter makes it unknown whole.
      // A letter that takes a value ends it: the rest is its value.
      for (std::size_t i = 1; i < arg.size(); ++i) {
        std::size_t found = 0;
        while (found < table.size() && table[found].short_name != arg[i]) ++found;
        take(found, arg);
        if (found < table.size() && !table[found].value.empty()) {
          takeValue(found, i + 1 < arg.size() ? std::optional<std::string_view>(
                                                    std::string_view(arg).substr(i + 1))
                                              : std::nullopt);
          break;
        }
      }
    }
  }
  return parsed;
}

}  // namespace common

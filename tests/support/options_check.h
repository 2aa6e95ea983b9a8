// A tool's --help checked against its options table rather than against a
// copy of the help: the option lines that the table makes stand in the help
// once, each option once and in the table's order, between a fixed head and
// tail; and every option the table names is taken in each of its spellings,
// alone and bundled, up to "--".
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "options.h"
#include "support/harness.h"

namespace options_check {

using Run = harness::Result (*)(const std::vector<std::string>& args);

inline std::string shortForm(const common::Option& o) {
  return std::string("-") + o.short_name;
}
inline std::string longForm(const common::Option& o) {
  return "--" + std::string(o.long_name);
}
// The long form as --help shows it: with "=VALUE" for an option that takes
// a value.
inline std::string helpForm(const common::Option& o) {
  return longForm(o) + (o.value.empty() ? "" : "=" + std::string(o.value));
}
// A value for an option that takes one: a directory that does not exist,
// which --help never looks at.
inline const std::string VALUE = "no-such-value";

// The help that `run` prints for --help, checked: it begins with `head` and
// ends with `tail` (a few key lines each), and holds the table's option lines
// once, each option's own line once and in order. Returned for the tests to
// compare other runs with.
inline std::string checkedHelp(Run run, std::span<const common::Option> table,
                               const std::string& head, const std::string& tail) {
  const harness::Result r = run({"--help"});
  harness::expectRun(r, 0, r.out);
  const std::string& help = r.out;
  EXPECT_EQ(help.substr(0, head.size()), head);
  EXPECT_GE(help.size(), tail.size());
  if (help.size() >= tail.size()) {
    EXPECT_EQ(help.substr(help.size() - tail.size()), tail);
  }
  const std::string lines = common::optionHelp(table);
  const auto block = help.find(lines);
  EXPECT_NE(block, std::string::npos) << "the table's option lines are not in\n" << help;
  EXPECT_EQ(help.find(lines, block + 1), std::string::npos) << "the option lines twice";
  std::size_t last = 0;
  for (const auto& o : table) {
    const std::string start = "\n  " + shortForm(o) + ", " + helpForm(o) + " ";
    const auto at = help.find(start);
    EXPECT_NE(at, std::string::npos) << start << " missing";
    EXPECT_EQ(help.find(start, at + 1), std::string::npos) << start << " twice";
    EXPECT_GT(at, last) << start << " out of the table's order";
    last = at;
  }
  // The option lines lie after the head and before the tail.
  EXPECT_GE(block, head.size());
  EXPECT_LE(block + lines.size(), help.size() - tail.size());
  return help;
}

// Every option of `table` is taken in both spellings and bundled, one that
// takes a value with its value in each of its forms (-xVALUE, -x VALUE,
// --long=VALUE, --long VALUE): with --help among them the run prints `help`
// whatever else they ask for; after "--" an option's spelling is an
// operand, and only the --help before it counts. (What an unknown option or
// a value given to one that takes none says is the tool's own, in its table
// of cases.)
inline void expectEveryOptionTaken(Run run, std::span<const common::Option> table,
                                   const std::string& help) {
  std::string bundle = "-";
  std::vector<std::string> with_values;
  for (const auto& o : table) {
    SCOPED_TRACE(longForm(o));
    if (o.value.empty()) {
      harness::expectRun(run({shortForm(o), "--help"}), 0, help);
      harness::expectRun(run({"--help", longForm(o)}), 0, help);
      bundle += o.short_name;
    } else {
      harness::expectRun(run({shortForm(o), VALUE, "--help"}), 0, help);
      harness::expectRun(run({shortForm(o) + VALUE, "--help"}), 0, help);
      harness::expectRun(run({"--help", longForm(o) + "=" + VALUE}), 0, help);
      harness::expectRun(run({longForm(o), VALUE, "--help"}), 0, help);
      // Its value is the next word, whatever it looks like.
      harness::expectRun(run({"--help", shortForm(o), "--bogus"}), 0, help);
      with_values.push_back(shortForm(o));
      with_values.push_back(VALUE);
    }
    harness::expectRun(run({"--help", "--", "--bogus", shortForm(o)}), 0, help);
  }
  // A letter that takes a value ends its bundle, the value after it.
  std::vector<std::string> args{bundle};
  if (!with_values.empty()) {
    args[0] += with_values[0].substr(1);
    args.insert(args.end(), with_values.begin() + 1, with_values.end());
  }
  harness::expectRun(run(args), 0, help);
}

}  // namespace options_check

// The options parser (options.h) called in-process on a table like the
// tools' own: short and long forms, bundles, "--", an option that takes a
// value in each of its four spellings, unknown options and "-" as an
// operand; and the help's option lines.
#include "options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

enum { DRY_RUN, BACKUP, DIRECTORY, JSON };
constexpr common::Option TABLE[] = {
    {'n', "dry-run", "write nothing"},
    {'b', "backup", "keep a copy"},
    {'C', "directory", "change to DIR first,\nthen read", "DIR"},
    {'j', "json", "print JSON"},
};

struct Case {
  std::vector<std::string> args;
  std::vector<std::string> operands;
  std::string given;  // the letters of the options given, in the table's order
  std::vector<std::string> directories = {};
  std::optional<std::string> unknown = std::nullopt;
  std::optional<std::string> without_value = std::nullopt;
};

// The letters of the options `parsed` holds as given, in the table's order.
std::string givenLetters(const common::ParsedArgs& parsed) {
  std::string letters;
  for (std::size_t i = 0; i < std::size(TABLE); ++i) {
    if (parsed.given[i]) letters += TABLE[i].short_name;
  }
  return letters;
}

TEST(OptionsParser, SortsArgumentsIntoOptionsValuesAndOperands) {
  const Case cases[] = {
      {{}, {}, ""},
      {{"a", "b"}, {"a", "b"}, ""},
      // Short and long forms, anywhere among the operands.
      {{"-n", "a"}, {"a"}, "n"},
      {{"a", "--dry-run", "b", "--backup"}, {"a", "b"}, "nb"},
      // A bundle, in any order; a letter given twice is given.
      {{"-jbn", "a"}, {"a"}, "nbj"},
      {{"-nn"}, {}, "n"},
      // "--" ends the options: after it even "--" and "-j" are operands.
      {{"-n", "--", "-j", "--", "--json"}, {"-j", "--", "--json"}, "n"},
      {{"--", "-x"}, {"-x"}, ""},
      // A lone "-" is an operand (standard input), also in front of options.
      {{"-", "-n"}, {"-"}, "n"},
      {{"-n", "-", "-"}, {"-", "-"}, "n"},
      // The value of -C in each spelling, and the next argument taken whole
      // whatever it begins with; each value kept in the command line's order.
      {{"-C", "d", "a"}, {"a"}, "C", {"d"}},
      {{"-Cd", "a"}, {"a"}, "C", {"d"}},
      {{"--directory=d", "a"}, {"a"}, "C", {"d"}},
      {{"--directory", "d", "a"}, {"a"}, "C", {"d"}},
      {{"-C", "-n", "a"}, {"a"}, "C", {"-n"}},
      {{"-C", "--", "a"}, {"a"}, "C", {"--"}},
      {{"--directory", "-", "a"}, {"a"}, "C", {"-"}},
      {{"--directory="}, {}, "C", {""}},
      {{"-C", "x", "--directory=y", "-Cz"}, {}, "C", {"x", "y", "z"}},
      // In a bundle the letter that takes a value ends it: the rest is its
      // value, or, with nothing after it, the next argument.
      {{"-nCjb", "a"}, {"a"}, "nC", {"jb"}},
      {{"-nC", "d"}, {}, "nC", {"d"}},
      // Without its value: the last argument, as given.
      {{"a", "-C"}, {"a"}, "C", {}, std::nullopt, "-C"},
      {{"-nC"}, {}, "nC", {}, std::nullopt, "-nC"},
      {{"--directory"}, {}, "C", {}, std::nullopt, "--directory"},
      // After "--", -C takes nothing.
      {{"--", "-C", "d"}, {"-C", "d"}, ""},
      // Unknown options: the first named whole as given; a bundle with an
      // unknown letter is unknown whole, its known letters still given.
      {{"-x", "a"}, {"a"}, "", {}, "-x"},
      {{"-nxj", "-y"}, {}, "nj", {}, "-nxj"},
      {{"--bogus", "--other"}, {}, "", {}, "--bogus"},
      {{"--dry"}, {}, "", {}, "--dry"},
      {{"---"}, {}, "", {}, "---"},
      // Only an option that takes a value has an "=" in its long form.
      {{"--json=1"}, {}, "", {}, "--json=1"},
      {{"--directory-x"}, {}, "", {}, "--directory-x"},
      // An unknown letter after -C is part of its value, not an option.
      {{"-Cx"}, {}, "C", {"x"}},
      {{"-x", "-C", "d"}, {}, "C", {"d"}, "-x"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& arg : c.args) trace += "[" + arg + "] ";
    SCOPED_TRACE(trace);
    const common::ParsedArgs parsed = common::parseArgs(c.args, TABLE);
    EXPECT_EQ(parsed.operands, c.operands);
    EXPECT_EQ(givenLetters(parsed), c.given);
    ASSERT_EQ(parsed.values.size(), std::size(TABLE));
    EXPECT_EQ(parsed.values[DIRECTORY], c.directories);
    for (const std::size_t plain : {DRY_RUN, BACKUP, JSON})
      EXPECT_TRUE(parsed.values[plain].empty());
    EXPECT_EQ(parsed.unknown, c.unknown);
    EXPECT_EQ(parsed.without_value, c.without_value);
  }
}

// One line per option, its help in one column after the longest long form,
// a line feed in the help going on in that column.
TEST(OptionsParser, HelpLinesInOneColumn) {
  EXPECT_EQ(common::optionHelp(TABLE),
            "  -n, --dry-run        write nothing\n"
            "  -b, --backup         keep a copy\n"
            "  -C, --directory=DIR  change to DIR first,\n"
            "                       then read\n"
            "  -j, --json           print JSON\n");
}

}  // namespace

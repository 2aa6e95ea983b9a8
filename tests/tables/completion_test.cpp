// The bash completions (completions/farlink-mapsift.bash) against each
// tool's options table, the one list of its options: completing "-" offers
// every option of the table, its letter and its long name, and nothing
// else, and "--" every long name; and the option after which the second
// operand is any path (farlink's --find, mapsift's --diff) is known to the
// completions by the table's long name and letter, alone or in a bundle.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "farlink.h"
#include "mapsift.h"
#include "support/harness.h"

namespace {

// What bash offers for the last of `words` (the command's name first), one
// word a line in C order, the completions loaded as bash-completion loads
// them, in `dir`.
std::string offered(const harness::fs::path& dir, const std::vector<std::string>& words) {
  static const std::string SCRIPT =
      "source \"$0\" || exit 1\n"
      "COMP_WORDS=(\"$@\")\n"
      "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
      "COMP_LINE=\"$*\"\n"
      "COMP_POINT=${#COMP_LINE}\n"
      "spec=$(complete -p \"$1\") || exit 1\n"
      "function=${spec#complete -F }\n"
      "COMPREPLY=()\n"
      "\"${function%% *}\" \"$1\" \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD - 1]}\"\n"
      "((${#COMPREPLY[@]} == 0)) || printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort\n";
  std::vector<std::string> args{"-c", SCRIPT, COMPLETIONS};
  args.insert(args.end(), words.begin(), words.end());
  const auto r = harness::run(dir, "/bin/bash", args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  return r.out;
}

// `words` one a line in C order.
std::string sorted(std::vector<std::string> words) {
  std::sort(words.begin(), words.end());
  std::string s;
  for (const auto& w : words) s += w + "\n";
  return s;
}

const common::Option& named(std::span<const common::Option> table, std::string_view long_name) {
  const auto it = std::find_if(table.begin(), table.end(),
                               [&](const common::Option& o) { return o.long_name == long_name; });
  if (it == table.end()) throw std::runtime_error("no option " + std::string(long_name));
  return *it;
}

struct Tool {
  const char* name;
  std::span<const common::Option> table;
  const char* second_form;  // the option after which the second operand is a path
  std::string without;      // what the second operand is offered without it
};

TEST(CompletionTables, OptionsAreTheTables) {
  REQUIRE_TOOL("/bin/bash");
  harness::Workspace ws({{"a.ovl", ""}, {"b.exe", ""}});
  const Tool tools[] = {{"farlink", farlink::options(), "find", "a.ovl,\nb.exe,\nidc,\n"},
                        {"mapsift", mapsift::options(), "diff", ""}};
  for (const Tool& t : tools) {
    SCOPED_TRACE(t.name);
    // An option that takes a value is offered as "--name=", its value to
    // follow in the same word.
    const auto longForm = [](const common::Option& o) {
      return "--" + std::string(o.long_name) + (o.value.empty() ? "" : "=");
    };
    std::vector<std::string> all, longs;
    for (const common::Option& o : t.table) {
      all.push_back(std::string("-") + o.short_name);
      all.push_back(longForm(o));
      longs.push_back(longForm(o));
    }
    EXPECT_EQ(offered(ws.dir.path(), {t.name, "-"}), sorted(all));
    EXPECT_EQ(offered(ws.dir.path(), {t.name, "a.ovl", "--"}), sorted(longs));
    // Every option's letter, and long name, completes to itself alone.
    for (const common::Option& o : t.table) {
      const std::string letter = std::string("-") + o.short_name;
      EXPECT_EQ(offered(ws.dir.path(), {t.name, letter}), letter + "\n");
      EXPECT_EQ(offered(ws.dir.path(), {t.name, "--" + std::string(o.long_name)}),
                longForm(o) + "\n");
    }
    const common::Option& second = named(t.table, t.second_form);
    const std::string paths = "a.ovl\nb.exe\n";
    for (const std::string& given :
         {"--" + std::string(second.long_name), std::string("-") + second.short_name,
          std::string("-h") + second.short_name}) {
      SCOPED_TRACE(given);
      EXPECT_EQ(offered(ws.dir.path(), {t.name, given, "a.ovl", ""}), paths);
      EXPECT_EQ(offered(ws.dir.path(), {t.name, "a.ovl", given, ""}), paths);
    }
    // Every other option leaves the second operand as it is; the word after
    // one that takes a value is that value.
    for (const common::Option& o : t.table) {
      if (o.long_name == second.long_name || !o.value.empty()) continue;
      SCOPED_TRACE(o.long_name);
      EXPECT_EQ(offered(ws.dir.path(), {t.name, std::string("-") + o.short_name, "a.ovl", ""}),
                t.without);
      EXPECT_EQ(offered(ws.dir.path(), {t.name, "--" + std::string(o.long_name), "a.ovl", ""}),
                t.without);
    }
  }
}

}  // namespace

// The tools' shell (shell.h) called in-process: help and version and their
// order with an unknown option, the JSON document's head and end, the
// failure's one line, and the exit statuses, lost output's too.
#include "shell.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "output.h"
#include "startup.h"

namespace {

enum { DIFF, HELP, VERSION, JSON };
constexpr common::Option OPTIONS[] = {
    {'d', "diff", "compare"},
    {'h', "help", "print this help and exit"},
    {'V', "version", "print the version and exit"},
    {'j', "json", "print JSON"},
};
constexpr std::string_view KEYS[] = {"tool", "version", "format", "path", "error"};
constexpr common::Tool TOOL{"demo",  OPTIONS, HELP, VERSION, JSON, "Usage: demo\n\n",
                            "\nEnd", KEYS,    7};

const std::string VERSION_LINE = std::string("demo ") + TOOLS_VERSION + "\n";
const std::string HELP_TEXT = "Usage: demo\n\n" + common::optionHelp(OPTIONS) + "\nEnd\n";

// A run's standard output in memory; `lost` makes every write fail, as a
// full disk does.
struct Out {
  explicit Out(bool lost = false) {
    if (lost) bytes.setstate(std::ios_base::badbit);
  }
  std::ostringstream bytes;
  common::Output out{bytes};
};

// help and version, only where no unknown option is given, help first; one
// line each, 0, or the failure status where it is lost.
TEST(Shell, HelpAndVersionBeforeTheRun) {
  const struct {
    std::vector<std::string> args;
    std::optional<int> status;
    std::string out;
  } cases[] = {
      {{"demo", "-h"}, 0, HELP_TEXT},
      {{"demo", "a", "--help", "b"}, 0, HELP_TEXT},
      {{"demo", "-V"}, 0, VERSION_LINE},
      {{"demo", "-Vh"}, 0, HELP_TEXT},
      {{"demo", "-jV"}, 0, VERSION_LINE},  // text even with --json
      {{"demo", "-h", "-x"}, std::nullopt, ""},
      {{"demo", "-xV"}, std::nullopt, ""},
      {{"demo", "--", "-h"}, std::nullopt, ""},
      {{"demo", "a"}, std::nullopt, ""},
      {{}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.back());
    Out o;
    const common::Shell shell(TOOL, c.args);
    EXPECT_EQ(shell.helpOrVersion(o.out), c.status);
    EXPECT_EQ(o.bytes.str(), c.out);
  }
  for (const int status : {1, 2}) {
    Out lost(true);
    common::Shell shell(TOOL, {"demo", "--version"});
    shell.setFailureStatus(status);
    EXPECT_EQ(shell.helpOrVersion(lost.out), status);
  }
  common::setOutOfMemoryStatus(1);
}

TEST(Shell, ProgramNameAndJson) {
  const common::Shell shell(TOOL, {"./bin/demo", "-dj", "a", "--", "b"});
  EXPECT_EQ(shell.program(), "./bin/demo");
  EXPECT_TRUE(shell.json());
  EXPECT_TRUE(shell.given(DIFF));
  EXPECT_EQ(shell.parsed().operands, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(common::Shell(TOOL, {"demo", "--", "-j"}).json());
  EXPECT_EQ(common::Shell(TOOL, {}).program(), "");
}

// The failure's one line in text, or the document's "error" in JSON, its
// holes filled; a failure with no line prints nothing at all; a form that
// ran gives its status, or the failure status where output was lost.
TEST(Shell, TheRunsEnd) {
  const common::MessageArgs args{"a\nb", 0x1f};
  {
    Out o;
    common::Shell shell(TOOL, {"demo", "x"});
    shell.setFailureStatus(2);
    common::RunText text(o.out);
    EXPECT_EQ(shell.failed(text, "Bad {t} at 0x{a}", args), 2);
    EXPECT_EQ(o.bytes.str(), "Bad a\\x0ab at 0x1f\n");
    EXPECT_EQ(shell.failed(text, "", args), 2);
    EXPECT_EQ(o.bytes.str(), "Bad a\\x0ab at 0x1f\n");
    EXPECT_EQ(shell.ended(text, 0), 0);
  }
  {
    Out o;
    const common::Shell shell(TOOL, {"demo", "-j"});
    common::RunJson json(o.out, shell);
    EXPECT_EQ(shell.failed(json, "", args), 1);
    EXPECT_EQ(o.bytes.str(), "");
    EXPECT_EQ(shell.failed(json, "Bad {t} at 0x{a}", args), 1);
    EXPECT_EQ(o.bytes.str(), std::string(R"({"tool":"demo","version":")") + TOOLS_VERSION +
                                 R"(","format":7,"path":null,"error":"Bad a\\x0ab at 0x1f"})" +
                                 "\n");
  }
  {
    Out o;
    const common::Shell shell(TOOL, {"demo", "-j"});
    common::RunJson json(o.out, shell);
    json.document().field("path").text("p");
    EXPECT_EQ(shell.ended(json, 1), 1);
    EXPECT_EQ(o.bytes.str(), std::string(R"({"tool":"demo","version":")") + TOOLS_VERSION +
                                 R"(","format":7,"path":"p","error":null})" + "\n");
  }
  for (const bool json : {false, true}) {
    Out lost(true);
    common::Shell shell(TOOL, {"demo"});
    shell.setFailureStatus(2);
    common::RunText text(lost.out);
    common::RunJson document(lost.out, shell);
    common::RunPrinter& printer = json ? static_cast<common::RunPrinter&>(document) : text;
    (void)lost.out.write("x");
    EXPECT_EQ(shell.ended(printer, 0), 2);
  }
  common::setOutOfMemoryStatus(1);
}

}  // namespace

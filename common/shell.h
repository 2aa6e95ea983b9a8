// The shell both tools run in, from main() to the exit status: the start-up
// checks, the command line parsed against the tool's options table, --help
// and --version, the JSON document's head, the run's end (the failure's one
// line, or the document written out) and the exit status a failure gives,
// running out of memory included.
//
// The order, for either tool: an unknown option, then help, then version.
// --help and --version are text even with --json, and print their one line
// only where no unknown option was given; every other outcome, an unknown
// option's failure included, is told in the JSON document where the command
// line asks for one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "message.h"
#include "options.h"
#include "output.h"
#include "printer.h"

namespace common {

// What a tool tells its shell of itself.
struct Tool {
  std::string_view name;            // as --version and the document's "tool" give it
  std::span<const Option> options;  // in the order --help lists them
  // The indexes in `options` of help, version and JSON.
  std::size_t help;
  std::size_t version;
  std::size_t json;
  std::string_view help_head;  // --help before the options' lines
  std::string_view help_tail;  // and after them, its last line feed left out
  // The keys of the JSON document, in order: "tool", "version" and "format"
  // first, "error" last.
  std::span<const std::string_view> document_keys;
  // Bumped when a key of the document changes meaning.
  std::uint64_t document_format;
};

// What a tool does when it starts with standard output closed.
enum class ClosedOutput {
  ends_run,  // the run ends at once, status 1: not even an operand is read
  runs_on,   // the run goes on, every line lost, and ends with the status
             // its form gives lost output
};

// What a tool's form does with the command line (args[0] the program's name
// as given) and standard output; returns the exit status.
using Run = int (*)(const std::vector<std::string>& args, Output& out);

// The tool's main(): the start-up checks (startup.h), then `run` on the
// command line and standard output, then the run's end. Returns the exit
// status.
int runTool(int argc, char** argv, ClosedOutput closed, Run run);

// The same for wmain() on Windows, whose command line comes as UTF-16
// (wchar_t units), which no code page can lose a character of: each argument
// is turned into WTF-8 (wide.h), a lone surrogate kept, so that a name goes
// back to the system as the very units it came as.
int runTool(int argc, wchar_t** argv, ClosedOutput closed, Run run);

// What the run itself tells, besides its form's events: how it ended. Every
// event returns whether the output still stands (printer.h).
class RunPrinter : public Printer {
 public:
  using Printer::Printer;
  // The run failed with the line `format` (message.h), its holes filled from
  // `args`. An empty `format` is a failure with no line, lost output: nothing
  // is printed then, not even the JSON document's end.
  [[nodiscard]] virtual bool failed(std::string_view format, const MessageArgs& args) = 0;
  // The form ran to its end.
  [[nodiscard]] virtual bool finished() = 0;
};

// The text: a failure's line; nothing at the end.
class RunText final : public TextPrinter<RunPrinter> {
 public:
  explicit RunText(Output& out) : TextPrinter(out) {}
  bool failed(std::string_view format, const MessageArgs& args) override;
  bool finished() override { return stands(); }
};

class Shell;

// The JSON document: at the end its "error", the failure line's text or
// null, and the document written out.
class RunJson final : public JsonPrinter<RunPrinter> {
 public:
  // The run's document, this printer's own, its head written at once; the
  // forms' JSON printers write into document() too.
  RunJson(Output& out, const Shell& shell);
  bool failed(std::string_view format, const MessageArgs& args) override;
  bool finished() override;
  Json& document() const { return json(); }

 private:
  RunJson(Output& out, std::unique_ptr<Json> own) : JsonPrinter(out, *own), own_(std::move(own)) {}
  std::unique_ptr<Json> own_;
};

// One run's command line, read against the tool's options table.
class Shell {
 public:
  // `args` as main() has them: args[0] the program name as invoked.
  Shell(const Tool& tool, const std::vector<std::string>& args);

  // The program name as invoked; empty where there is none.
  const std::string& program() const { return program_; }
  const ParsedArgs& parsed() const { return parsed_; }
  // Whether the option at `index` of the table was given (ParsedArgs::given).
  bool given(std::size_t index) const { return parsed_.given[index]; }
  // Whether the run prints the JSON document: -j given, not merely
  // mentioned (the j of "-Cjunk" is a directory's name), before any "--".
  bool json() const { return given(tool_.json); }

  // Sets the exit status that a failure gives from now on, running out of
  // memory and lost output included (1 unless set): a tool whose form has
  // another sets it before the run allocates much.
  void setFailureStatus(int status);
  int failureStatus() const { return failure_status_; }

  // Where the command line asks for help or the version and names no
  // unknown option, prints it as one line and gives the exit status: 0, or
  // failureStatus() when it could not be written. Else nullopt: the run goes
  // on.
  std::optional<int> helpOrVersion(Output& out) const;

  // Begins the JSON document `document`: its object, and its "tool",
  // "version" and "format".
  void writeHead(Json& document) const;

  // The end of a run whose form ran to its end with `status`: `status`, or
  // failureStatus() when output was lost on the way (or at the end, writing
  // the JSON document out).
  int ended(RunPrinter& printer, int status) const;
  // The end of a failed run: tells the failure (its line `format`, holes
  // `args`) and gives failureStatus(), whether or not it could be told.
  int failed(RunPrinter& printer, std::string_view format, const MessageArgs& args) const;

 private:
  const Tool& tool_;
  std::string program_;
  ParsedArgs parsed_;
  int failure_status_ = 1;
};

}  // namespace common

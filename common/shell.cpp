/*
 * Carries a run from its raw arguments to an exit status. Both runTool overloads hand runWith a
 * way to build the argument strings, and it runs the tool's callback between startUp() and
 * endRun(). A Shell parses those strings once and answers later questions from the result. Its
 * ended() and failed() report through whichever RunPrinter they are given, so text and JSON runs
 * get their status alike.
 */
#include "shell.h"

#include "line.h"
#include "startup.h"
#include "wide.h"

namespace common {

namespace {

// runTool's work, with the arguments taken by `arguments()` once the
// start-up checks are done (running out of memory while they are taken is
// then told like anywhere else).
template <typename Arguments>
int runWith(ClosedOutput closed, Run run, Arguments arguments) {
  const bool output_open = startUp();
  if (!output_open && closed == ClosedOutput::ends_run) {
    // Pairs with startUp() on this early way out too; neither arguments() nor run is called.
    endRun();
    return 1;
  }
  // With standard output closed every line is lost: a descriptor that is
  // none latches the loss at the first write.
  Output out(output_open ? 1 : -1);
  const int status = run(arguments(), out);
  endRun();
  return status;
}

}  // namespace

int runTool(int argc, char** argv, ClosedOutput closed, Run run) {
  return runWith(closed, run, [&] { return std::vector<std::string>(argv, argv + argc); });
}

int runTool(int argc, wchar_t** argv, ClosedOutput closed, Run run) {
  return runWith(closed, run, [&] {
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
      std::u16string units;
      for (const wchar_t* w = argv[i]; *w != L'\0'; ++w) units += static_cast<char16_t>(*w);
      args.push_back(wtf8FromUtf16(units));
    }
    return args;
  });
}

bool RunText::failed(std::string_view format, const MessageArgs& args) {
  if (format.empty()) return stands();
  return printMessage(output(), format, args);
}

// Delegates so that the Json exists before the base class binds a reference to it; own_ then keeps
// it alive.
RunJson::RunJson(Output& out, const Shell& shell) : RunJson(out, std::make_unique<Json>(out)) {
  shell.writeHead(document());
}

bool RunJson::failed(std::string_view format, const MessageArgs& args) {
  if (format.empty()) return stands();
  Line text;
  formatMessage(text, format, args);
  json().finish(text.view());
  return stands();
}

bool RunJson::finished() {
  json().finish(std::nullopt);
  return stands();
}

// Keeps a reference to `tool`, which must outlive the Shell. An empty `args` gives an empty
// program name and nothing to parse.
Shell::Shell(const Tool& tool, const std::vector<std::string>& args)
    : tool_(tool),
      program_(args.empty() ? std::string() : args[0]),
      parsed_(parseArgs(std::span<const std::string>(args).subspan(args.empty() ? 0 : 1),
                        tool.options)) {}

void Shell::setFailureStatus(int status) {
  // Kept in two places because the out-of-memory handler has no Shell to ask.
  failure_status_ = status;
  setOutOfMemoryStatus(status);
}

std::optional<int> Shell::helpOrVersion(Output& out) const {
  if (parsed_.unknown) return std::nullopt;
  Line line;
  // Help wins when both options are given.
  if (given(tool_.help)) {
    line.text(tool_.help_head).text(optionHelp(tool_.options)).text(tool_.help_tail);
  } else if (given(tool_.version)) {
    line.text(tool_.name).chr(' ').text(TOOLS_VERSION);
  } else {
    return std::nullopt;
  }
  return out.emit(line) ? 0 : failure_status_;
}

void Shell::writeHead(Json& document) const {
  document.beginObject(tool_.document_keys);
  document.field("tool").plain(tool_.name);
  document.field("version").plain(TOOLS_VERSION);
  document.field("format").number(tool_.document_format);
}

int Shell::ended(RunPrinter& printer, int status) const {
  // finished() must come first, as it may write output: a status of 0 becomes 1, by default, if
  // that write is lost.
  return printer.finished() ? status : failure_status_;
}

int Shell::failed(RunPrinter& printer, std::string_view format, const MessageArgs& args) const {
  (void)printer.failed(format, args);
  return failure_status_;
}

}  // namespace common

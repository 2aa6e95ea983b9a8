// A stand-in for a tool in the middle of changing a file, for the Windows
// process tests (process_test.cpp): it starts up and ends as the tools do
// (startup.h), registers an abrupt-end undo and takes a hold, as journal.cpp
// does around the table's write, and tells each step on standard output,
// where the test reads it. Its one argument names what it does:
//   hold      "held", then waits for a line on standard input, then says
//             "released" and ends the hold; the undo says "undo" and takes
//             a hold of its own inside, which must not wait for the run's.
//   nohold    "ready", then waits for a line, as above but with no hold.
//   echo      copies standard input to standard output, byte for byte.
//   codepage  writes the console's output code page, in decimal, to
//             standard error, then "w\xc3\xb6rld\n" to standard output.
//   streams   ends with status 10, or 11 where standard output was open at
//             start, after writing "x\n" to each of descriptors 1 and 2.
// A run that goes on past the hold (and the undo is still registered) says
// "after" and ends with status 0.
#include <windows.h>

#include <string>
#include <string_view>

#include "signals.h"
#include "startup.h"
#include "stream.h"

namespace {

void say(std::string_view text, int fd = 1) {
  (void)common::writeWaiting(fd, text.data(), text.size());
}

// Waits for the test's line (or the end of standard input).
void awaitGo() {
  char c = 0;
  bool failed = false;
  while (common::readWaiting(0, &c, 1, failed) == 1 && c != '\n') {
  }
}

void undo(const void*) {
  const common::SignalHold nested;
  say("undo\n");
}

int run(std::string_view mode) {
  if (mode == "echo") {
    char buf[4096];
    bool failed = false;
    for (std::size_t n; (n = common::readWaiting(0, buf, sizeof buf, failed)) > 0;) {
      say({buf, n});
    }
    return failed ? 1 : 0;
  }
  if (mode == "codepage") {
    say(std::to_string(::GetConsoleOutputCP()) + "\n", 2);
    say("w\xc3\xb6rld\n");
    return 0;
  }
  {
    const common::AbruptEndUndo on_abrupt_end(undo, nullptr);
    if (mode == "hold") {
      const common::SignalHold hold;
      say("held\n");
      awaitGo();
      say("released\n");
    } else {
      say("ready\n");
      awaitGo();
    }
    // Where an event came during the hold, nothing of the run goes on
    // past the hold's end, as on POSIX, where the signal ends it there.
    say("after\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool output_open = common::startUp();
  if (argc != 2) return 2;
  const std::string_view mode = argv[1];
  int status = 0;
  if (mode == "streams") {
    say("x\n");
    say("x\n", 2);
    status = output_open ? 11 : 10;
  } else {
    status = run(mode);
  }
  common::endRun();
  return status;
}

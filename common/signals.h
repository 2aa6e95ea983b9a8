// Holding off the signals that would end the process in the middle of
// changing a user's file, and the little that must still be done when the
// process ends abruptly elsewhere.
#pragma once

#include <signal.h>

namespace common {

// While it lives, the catchable signals that end a process by default
// (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ, SIGALRM, SIGUSR1,
// SIGUSR2) are blocked: one that arrives waits, and takes effect as soon as
// the holder is gone. SIGKILL cannot be held.
class SignalHold {
 public:
  SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
  ~SignalHold();

 private:
  sigset_t saved_;
};

// While it lives, SIGXFSZ is ignored, so that a write past the file-size
// limit fails with EFBIG, for its own failure line, instead of ending the
// run. At its end a SIGXFSZ still pending (one raised while it was held) is
// discarded before the signal's earlier disposition comes back. It must
// outlive any SignalHold made within it.
class FileSizeSignalIgnored {
 public:
  FileSizeSignalIgnored();
  FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
  FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;
  ~FileSizeSignalIgnored();

 private:
  struct sigaction saved_ {};
};

// While it lives, `undo(context)` is what an abrupt end of the run does
// first: one of the signals above arriving while it is not held (those left
// at their default get a handler that runs the undo, then ends the process by
// the same signal), or memory running out (runAbruptEndUndo). `undo` makes
// only calls that are safe in a signal handler; the latest registered runs
// first. A few may be registered at once.
class AbruptEndUndo {
 public:
  using Undo = void (*)(const void* context);
  AbruptEndUndo(Undo undo, const void* context);
  AbruptEndUndo(const AbruptEndUndo&) = delete;
  AbruptEndUndo& operator=(const AbruptEndUndo&) = delete;
  ~AbruptEndUndo();
};

// Runs every registered undo, latest first, each once.
void runAbruptEndUndo();

}  // namespace common

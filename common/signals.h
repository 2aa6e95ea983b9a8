// Holding off the signals that would end the process in the middle of
// changing a user's file, and the little that must still be done when the
// process ends abruptly elsewhere.
#pragma once

#include <signal.h>

namespace common {

// While it lives, the catchable signals that end a process by default
// (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2;
// SIGXFSZ is ignored instead) are blocked: one that arrives waits, and takes
// effect as soon as the holder is gone. SIGKILL cannot be held.
class SignalHold {
 public:
  SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
  ~SignalHold();

 private:
  sigset_t saved_;
};

// Ignores SIGXFSZ for the rest of the process: a write past the file-size
// limit (RLIMIT_FSIZE) then fails with EFBIG, a failed write like any other,
// on standard output as on a tool's own files, instead of ending the run.
// Both tools call it first of all (startup.h); nothing sets it back, and the
// signal is none of those held or undone below.
void ignoreFileSizeSignal();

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

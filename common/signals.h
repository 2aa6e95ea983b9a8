// Holding off what would end the process in the middle of changing a user's
// file, and the little that must still be done when the process ends
// abruptly elsewhere. On POSIX that is the signals a terminal, a parent or
// the system sends; on Windows the console's Ctrl+C, Ctrl+Break and close,
// which a handler thread takes (signals_windows.cpp).
#pragma once

namespace common {

// Makes ready what follows, once, before anything is held: both tools call
// it first of all (startup.h). On POSIX it ignores SIGXFSZ for the rest of
// the process: a write past the file-size limit (RLIMIT_FSIZE) then fails
// with EFBIG, a failed write like any other, on standard output as on a
// tool's own files, instead of ending the run; nothing sets it back, and the
// signal is none of those held or undone below. Windows has no file-size
// limit; there it installs the console's control handler, which from then
// on ends the run as an abrupt end below.
void prepareSignals();

// While it lives, what ends a process from outside waits, and takes effect
// as soon as the holder is gone. On POSIX: the catchable signals that end a
// process by default (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM,
// SIGUSR1, SIGUSR2) are blocked; SIGKILL cannot be held. On Windows: the
// console's control handler waits for the hold to end. Holds nest; only the
// outermost one of a thread holds anything, the inner ones merely count, so
// that a hold taken inside an undo that runs under another hold never waits
// for it.
class SignalHold {
 public:
  SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
  ~SignalHold();
};

// While it lives, `undo(context)` is what an abrupt end of the run does
// first: one of the signals above arriving while it is not held (those left
// at their default get a handler that runs the undo, then ends the process by
// the same signal), the console's Ctrl+C, Ctrl+Break or close on Windows
// (the process then ends with status 0xC000013A, as a console program's
// default end by Ctrl+C), or memory running out (runAbruptEndUndo). `undo`
// makes only calls that are safe in a signal handler; the latest registered
// runs first. A few may be registered at once.
class AbruptEndUndo {
 public:
  using Undo = void (*)(const void* context);
  AbruptEndUndo(Undo undo, const void* context);
  AbruptEndUndo(const AbruptEndUndo&) = delete;
  AbruptEndUndo& operator=(const AbruptEndUndo&) = delete;
  ~AbruptEndUndo();
};

// Runs every registered undo, latest first, each once, under a hold.
void runAbruptEndUndo();

// The platform's part of AbruptEndUndo, for signals.cpp only: makes sure an
// abrupt end runs the undos. On POSIX it gives each ending signal left at its
// default a handler, the first time an undo is registered (and only then, so
// that a run that registers none leaves every signal as it found it); on
// Windows the control handler is in place from start-up, and it does
// nothing.
void armAbruptEnd();

}  // namespace common

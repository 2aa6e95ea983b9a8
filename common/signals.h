// Holding off the signals that would end the process in the middle of
// changing a user's file.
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

}  // namespace common

#include "signals.h"

#include <initializer_list>

namespace common {

SignalHold::SignalHold() {
  sigset_t held;
  sigemptyset(&held);
  for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ, SIGALRM, SIGUSR1, SIGUSR2}) {
    sigaddset(&held, s);
  }
  sigprocmask(SIG_BLOCK, &held, &saved_);
}

SignalHold::~SignalHold() {
  sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace common

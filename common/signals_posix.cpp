#include <signal.h>

#include "signals.h"

namespace common {

namespace {

constexpr int ENDING_SIGNALS[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,
                                  SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};

// The holds: only the outermost blocks the signals, and its end restores the
// mask that was before it. A signal handler that takes a hold does so only
// where none is held (the signals it could run for are blocked otherwise),
// and ends it before it returns.
int hold_depth = 0;
sigset_t saved_mask;
bool handlers_installed = false;

void onEndingSignal(int signal) {
  runAbruptEndUndo();
  // Ended by the same signal, so the status says what ended the run.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

void prepareSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

SignalHold::SignalHold() {
  if (hold_depth++ > 0) return;
  sigset_t held;
  sigemptyset(&held);
  for (int s : ENDING_SIGNALS) sigaddset(&held, s);
  sigprocmask(SIG_BLOCK, &held, &saved_mask);
}

SignalHold::~SignalHold() {
  if (--hold_depth > 0) return;
  sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
}

// Gives each ending signal left at its default a handler; an ignored signal
// stays ignored.
void armAbruptEnd() {
  if (handlers_installed) return;
  handlers_installed = true;
  for (int s : ENDING_SIGNALS) {
    struct sigaction old {};
    if (::sigaction(s, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction act {};
    act.sa_handler = onEndingSignal;
    sigfillset(&act.sa_mask);
    act.sa_flags = static_cast<int>(SA_RESETHAND);
    ::sigaction(s, &act, nullptr);
  }
}

}  // namespace common

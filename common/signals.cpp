#include "signals.h"

#include <initializer_list>

namespace common {

namespace {

constexpr int ENDING_SIGNALS[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,
                                  SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};

// The registered undos, a stack. Plain data a signal handler may read; the
// count is changed only after the entry is in place, and the signals are
// blocked while it changes.
struct Entry {
  AbruptEndUndo::Undo undo;
  const void* context;
};
constexpr int MAX_UNDOS = 4;
Entry undos[MAX_UNDOS];
volatile sig_atomic_t undo_count = 0;
bool handlers_installed = false;

void onEndingSignal(int signal) {
  runAbruptEndUndo();
  // Ended by the same signal, so the status says what ended the run.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Gives each ending signal left at its default a handler; an ignored signal
// stays ignored.
void installHandlers() {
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

}  // namespace

SignalHold::SignalHold() {
  sigset_t held;
  sigemptyset(&held);
  for (int s : ENDING_SIGNALS) sigaddset(&held, s);
  sigprocmask(SIG_BLOCK, &held, &saved_);
}

SignalHold::~SignalHold() {
  sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

void ignoreFileSizeSignal() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

AbruptEndUndo::AbruptEndUndo(Undo undo, const void* context) {
  const SignalHold hold;
  installHandlers();
  // More than MAX_UNDOS at once is a programming error; the extra ones are
  // dropped rather than written past the table.
  if (undo_count < MAX_UNDOS) {
    undos[undo_count] = {undo, context};
    undo_count = undo_count + 1;
  }
}

AbruptEndUndo::~AbruptEndUndo() {
  const SignalHold hold;
  if (undo_count > 0) undo_count = undo_count - 1;
}

void runAbruptEndUndo() {
  while (undo_count > 0) {
    undo_count = undo_count - 1;
    const Entry e = undos[undo_count];
    e.undo(e.context);
  }
}

}  // namespace common

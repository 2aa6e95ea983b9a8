#include <windows.h>

#include <atomic>

#include "signals.h"

namespace common {

namespace {

// The holds. The console's control handler runs on a thread of its own that
// the system starts for each event, so a hold is a lock: the outermost hold
// of a thread takes it and the end of that hold gives it back; a hold taken
// by the thread that owns the lock only counts. The handler takes it and
// never gives it back, so that an event waits for the run's hold to end, and
// a run that takes a hold after that waits for the handler to end the
// process. The undos the handler runs take their holds on its own thread,
// inside its own: they only count, and never wait for the run's.
SRWLOCK hold_lock = SRWLOCK_INIT;
std::atomic<DWORD> hold_owner{0};
int hold_depth = 0;  // changed only by the owner
// Set by the handler before it waits: the run's thread, ending its
// outermost hold, then stops there for good, as on POSIX a held signal ends
// the run the moment its hold ends, and nothing of the run goes on beside
// the undo.
std::atomic<bool> ending{false};

BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  // Taken for good, since the process ends inside it: the run's hold ends
  // first, and the run parks at its next one. A second event parks here.
  ending.store(true);
  const SignalHold hold;
  runAbruptEndUndo();
  // Not ExitProcess: that would wait for locks that the run's thread, still
  // going, may hold. The data written is the system's already.
  // The status is Windows' own default end by Ctrl+C, 0xC000013A.
  ::TerminateProcess(::GetCurrentProcess(), CONTROL_C_EXIT);
  return TRUE;
}

}  // namespace

void prepareSignals() {
  // A console whose Ctrl+C a parent had ignored (a process group of its
  // own, CREATE_NEW_PROCESS_GROUP) still has it ignored, as on POSIX an
  // ignored SIGINT stays ignored; Ctrl+Break and the close come through.
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

SignalHold::SignalHold() {
  const DWORD me = ::GetCurrentThreadId();
  if (hold_owner.load() == me) {
    ++hold_depth;
    return;
  }
  ::AcquireSRWLockExclusive(&hold_lock);
  hold_owner.store(me);
  hold_depth = 1;
}

SignalHold::~SignalHold() {
  if (--hold_depth > 0) return;
  hold_owner.store(0);
  ::ReleaseSRWLockExclusive(&hold_lock);
  // Holds nothing here: the handler needs nothing of this thread's.
  while (ending.load()) ::Sleep(INFINITE);
}

void armAbruptEnd() {}

}  // namespace common

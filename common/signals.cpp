#include "signals.h"

namespace common {

namespace {

// The registered undos, a stack. Plain data that a signal handler, or the
// Windows control handler's thread, may read: it is changed only under a
// hold, and the count only after the entry is in place.
struct Entry {
  AbruptEndUndo::Undo undo;
  const void* context;
};
constexpr int MAX_UNDOS = 8;
Entry undos[MAX_UNDOS];
volatile int undo_count = 0;

}  // namespace

AbruptEndUndo::AbruptEndUndo(Undo undo, const void* context) {
  const SignalHold hold;
  armAbruptEnd();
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
  // Held, so that two ends at once (memory running out as Ctrl+C comes) do
  // not both run an undo; a hold the undo itself takes only counts.
  const SignalHold hold;
  while (undo_count > 0) {
    undo_count = undo_count - 1;
    const Entry e = undos[undo_count];
    e.undo(e.context);
  }
}

}  // namespace common

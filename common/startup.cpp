#include "startup.h"

#include <cstdlib>
#include <new>
#include <string_view>

#include "signals.h"
#include "stream.h"

namespace common {

namespace {

// The one failure line both tools share. It is written from constant bytes
// by calls that never allocate, since the one thing this line may not do is
// allocate.
constexpr std::string_view OUT_OF_MEMORY = "Out of memory\n";

// Read by the new-handler only: a plain value, set before any large
// allocation.
int out_of_memory_status = 1;

[[noreturn]] void outOfMemory() {
  runAbruptEndUndo();
  (void)writeWaiting(1, OUT_OF_MEMORY.data(), OUT_OF_MEMORY.size());
  std::_Exit(out_of_memory_status);
}

}  // namespace

void setOutOfMemoryStatus(int status) {
  out_of_memory_status = status;
}

bool startUp() {
  prepareSignals();
  const bool output_open = openStandardStreams();
  std::set_new_handler(outOfMemory);
  return output_open;
}

void endRun() {
  releaseStandardStreams();
}

}  // namespace common

#include "startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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
  ::_exit(out_of_memory_status);
}

}  // namespace

void setOutOfMemoryStatus(int status) {
  out_of_memory_status = status;
}

bool startUp() {
  ignoreFileSizeSignal();
  bool output_open = true;
  // open() takes the lowest free number, so each closed one is filled in
  // turn, from 0 up.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == 1) output_open = false;
    if (::open("/dev/null", O_RDWR) != fd) return false;
  }
  std::set_new_handler(outOfMemory);
  return output_open;
}

}  // namespace common

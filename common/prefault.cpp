#include "prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace common {

void prefault(void* p, std::size_t n) {
#ifdef MADV_POPULATE_WRITE
  // Only whole pages inside the range: the pages it shares with other
  // memory at its two ends are already present or are cheap to fault in.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto from = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(page - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace common

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "prefault.h"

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

void adviseHugePages(void* p, std::size_t n) {
  // Only the whole huge pages inside the buffer.
  constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
  const auto from = (reinterpret_cast<std::uintptr_t>(p) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(HUGE_PAGE - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace common

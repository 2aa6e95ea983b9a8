// Fresh memory that is about to be filled whole, made present first.
#pragma once

#include <cstddef>

namespace common {

// Makes the pages under the `n` bytes at `p` present and writable in one
// call, where the kernel can: memory taken fresh from the system otherwise
// costs one page fault per 4 KiB page as it is first written, which for a
// table of a few MiB adds milliseconds to a run. Only a hint; memory the
// kernel cannot populate is faulted in as it is touched, as ever.
void prefault(void* p, std::size_t n);

}  // namespace common

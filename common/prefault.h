// Fresh memory that is about to be filled whole, made cheap to fill first.
#pragma once

#include <cstddef>

namespace common {

// Makes the pages under the `n` bytes at `p` present and writable in one
// call, where the kernel can: memory taken fresh from the system otherwise
// costs one page fault per 4 KiB page as it is first written, which for a
// table of a few MiB adds milliseconds to a run. Only a hint; memory the
// kernel cannot populate is faulted in as it is touched, as ever. Windows
// has no such call for private memory (touching each page is what the
// fill does anyway): there it does nothing.
void prefault(void* p, std::size_t n);

// Advises the kernel to back the `n` bytes at `p`, a buffer of several MiB
// about to be filled, with huge pages where it can: a fault per 4 KiB page
// costs more than reading a file of tens of MiB. Only advice, which the
// kernel may ignore and whose failure changes nothing; on Windows, whose
// large pages need a privilege the tools do not ask for, it does nothing.
void adviseHugePages(void* p, std::size_t n);

}  // namespace common

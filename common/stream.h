// Reading and writing the standard streams, descriptors a tool is given
// rather than files it opens. A parent may leave one non-blocking
// (O_NONBLOCK, set on the open file that it shares with the tool): a read
// that finds no data there, or a write that finds a full pipe, then fails
// with EAGAIN instead of waiting. These calls wait for the descriptor
// (poll) and go on, so such a stream reads and writes as a blocking one
// does; a stalled reader or writer stalls the run. The flag is left as it
// is, since other processes share it.
#pragma once

#include <cstddef>

namespace common {

// Reads up to `n` bytes from descriptor `fd` into `dst`, continuing after a
// short read, retrying after an interruption and waiting where the
// descriptor has no data yet. Returns the number of bytes stored: fewer than
// `n` only at the end of the stream or on an error, which sets `failed`.
std::size_t readWaiting(int fd, void* dst, std::size_t n, bool& failed);

// Writes the `n` bytes at `src` to descriptor `fd`, continuing after a short
// write, retrying after an interruption and waiting where the descriptor
// cannot take more yet. False when they could not all be written (a full
// disk, a file-size limit, a reader gone, a closed descriptor). Makes no call
// but write and poll: safe in a signal handler and where memory has run out.
bool writeWaiting(int fd, const void* src, std::size_t n);

}  // namespace common

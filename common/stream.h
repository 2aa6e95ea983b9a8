// The standard streams, descriptors a tool is given rather than files it
// opens: making sure they are there, and reading and writing them.
//
// A parent may leave one non-blocking (O_NONBLOCK on POSIX, set on the open
// file that it shares with the tool; a pipe in PIPE_NOWAIT mode on Windows):
// a read that finds no data there, or a write that finds a full pipe, then
// returns at once instead of waiting. These calls wait for the descriptor
// (poll; on Windows, which has no such wait for a pipe, a short sleep
// before the next try) and go on, so such a stream reads and writes as a
// blocking one does; a stalled reader or writer stalls the run. The mode is
// left as it is, since other processes share it.
#pragma once

#include <cstddef>

namespace common {

// Makes sure descriptors 0, 1 and 2 are open, putting the null device on
// each that is closed, so that no file the tool opens later can take one of
// their numbers (and a runtime's message meant for standard error can never
// land in it). On Windows it also puts the three in binary mode, so that no
// byte is changed on the way (no CR is ever added before a line feed, and a
// 0x1A byte ends nothing), and where standard output is a console sets the
// console's output code page to UTF-8 until releaseStandardStreams() or an
// abrupt end (signals.h), since every line is UTF-8. Returns false when
// standard output was closed. Called once, at start-up (startup.h).
bool openStandardStreams();

// The run's end: on Windows the console's code page is put back as it was.
// Under a hold (signals.h), so that where Ctrl+C's handler has begun to end
// the process, the run waits here for it instead of ending first.
void releaseStandardStreams();

// Reads up to `n` bytes from descriptor `fd` into `dst`, continuing after a
// short read, retrying after an interruption and waiting where the
// descriptor has no data yet. Returns the number of bytes stored: fewer than
// `n` only at the end of the stream (a pipe whose writer is gone included)
// or on an error, which sets `failed`.
std::size_t readWaiting(int fd, void* dst, std::size_t n, bool& failed);

// Writes the `n` bytes at `src` to descriptor `fd`, continuing after a short
// write, retrying after an interruption and waiting where the descriptor
// cannot take more yet. False when they could not all be written (a full
// disk, a file-size limit, a reader gone, a closed descriptor): on Windows a
// pipe whose reader is gone is lost output, as it is on POSIX where SIGPIPE
// is held or ignored. Makes no call but the system's write and wait: safe in
// a signal handler and where memory has run out.
bool writeWaiting(int fd, const void* src, std::size_t n);

}  // namespace common

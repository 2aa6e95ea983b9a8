// The whole of an input file, read into memory up to a bound. Reading it at
// once, before any output, means a read error is told apart from a short file
// and works the same on a pipe, which cannot seek. The bytes are copied into
// memory of the tool's own, never mapped: a file that another process
// shortens while it is read is only read short, where a mapping of it would
// end the run with SIGBUS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "le16.h"

namespace common {

struct Input {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
  // Whether the file holds more than the limit it was read to.
  bool more = false;

  // Whether the input holds all of the `n` bytes at `offset`.
  bool holds(std::uint64_t offset, std::uint64_t n) const {
    return offset <= size && n <= size - offset;
  }
  // Copies the `n` bytes at `offset` into `dst`; false, copying nothing, when
  // the input ends before them.
  bool copy(void* dst, std::size_t n, std::uint64_t offset) const;
  // Copies what the input holds of the `n` bytes at `offset` into `dst` and
  // zero-fills the rest of it; returns how many bytes came from the input.
  std::size_t copyZeroFilled(void* dst, std::size_t n, std::uint64_t offset) const;
  // The byte at `offset`, or 0 past the input's end.
  std::uint8_t byteAt(std::uint64_t offset) const { return offset < size ? bytes[offset] : 0; }
  // The little-endian 16-bit word at `offset`, bytes past the end read as 0.
  std::uint16_t le16At(std::uint64_t offset) const {
    Le16 word{};
    copyZeroFilled(&word, sizeof word, offset);
    return word.value();
  }
};

// What a file that holds more than the limit is to its reader.
enum class Rest {
  ignored,  // its first `limit` bytes are what counts, `more` set
  refused,  // it is not read at all: no bytes, `more` set
};

// Reads `path` ("-": standard input, waited for where it is non-blocking, as
// stream.h tells) up to `limit` bytes. Whether the file
// holds more is told by a regular file's stated size, without reading on,
// and otherwise by reading one byte past the limit; nothing beyond that is
// ever read. The buffer is as large as the file (known up front for a regular
// file, grown as it is read otherwise), never `limit` for a small file; the
// memory for it is taken like any other, so running out of it ends the run
// through the new-handler (startup.h). nullopt when the file cannot be opened
// or a read fails. `no_follow`: a symbolic link is not followed, and fails
// the open.
std::optional<Input> readInput(const std::string& path, std::size_t limit,
                               Rest rest = Rest::ignored, bool no_follow = false);

}  // namespace common

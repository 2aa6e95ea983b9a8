// The whole of an input file, read into memory up to a bound. Reading it at
// once, before any output, means a read error is told apart from a short file
// and works the same on a pipe, which cannot seek.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace common {

struct Input {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;

  // Copies the `n` bytes at `offset` into `dst`; false, copying nothing, when
  // the input ends before them.
  bool copy(void* dst, std::size_t n, std::uint64_t offset) const;
  // Copies what the input holds of the `n` bytes at `offset` into `dst` and
  // zero-fills the rest of it; returns how many bytes came from the input.
  std::size_t copyZeroFilled(void* dst, std::size_t n, std::uint64_t offset) const;
};

// Reads `path` ("-": standard input) up to `limit` bytes; more is never read.
// The buffer is as large as the file (known up front for a regular file,
// grown as it is read otherwise), never `limit` for a small file. nullopt when
// it cannot be opened or a read fails. `no_follow`: a symbolic link is not
// followed, and fails the open.
std::optional<Input> readInput(const std::string& path, std::size_t limit, bool no_follow = false);

}  // namespace common

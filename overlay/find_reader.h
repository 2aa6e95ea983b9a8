// The reader under farlink --find: the EXE's bytes read front to back, once,
// a chunk at a time, into one buffer of a fixed size allocated once, so that
// a search's memory does not grow with the EXE. Private to the search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "find_scan.h"
#include "le16.h"
#include "mz.h"

namespace farlink {

// Where the EXE's bytes come from, in order.
class ExeSource {
 public:
  virtual ~ExeSource() = default;
  // Up to `n` bytes into `dst`; fewer only at the end of the file or when a
  // read fails, which failed() then tells.
  virtual std::size_t read(std::uint8_t* dst, std::size_t n) = 0;
  virtual bool failed() const = 0;
};

// The buffer: room for everything the relocation table can name, read before
// the scan begins, and later for the bytes of a whole stub table behind the
// scan (65535 stubs) and a chunk ahead of it.
inline constexpr std::size_t BUFFER_BYTES = std::size_t{4} << 20;
static_assert(RELOCATION_REACH + SCAN_WIDTH < BUFFER_BYTES);

// The little-endian word at `p`, which the buffer holds.
inline std::uint16_t wordAt(const std::uint8_t* p) {
  common::Le16 word;
  std::memcpy(&word, p, sizeof word);
  return word.value();
}

// The bytes of the EXE held, file positions [base, end), read from `source`
// a chunk at a time (at most half the buffer) into the buffer.
class Window {
 public:
  Window(ExeSource& source, std::size_t chunk, std::uint64_t limit);

  const std::uint8_t* bytesAt(std::uint64_t position) const {
    return bytes_.get() + (position - base_);
  }
  std::uint64_t end() const { return end_; }
  // Whether the file has ended at end().
  bool ended() const { return ended_; }
  bool failed() const { return failed_; }
  // Whether the file holds more than the limit (one byte past it is read).
  bool tooLarge() const { return end_ > limit_; }

  // Reads one more chunk, keeping the bytes from `keep_from` on. False when
  // nothing more can come: the file ended, a read failed, or it holds more
  // than the limit.
  bool readMore(std::uint64_t keep_from);

  // Reads on, keeping everything, until `position` is held or the file ends;
  // false when a read failed or the file is too large.
  bool readTo(std::uint64_t position);

 private:
  ExeSource& source_;
  std::size_t chunk_;
  std::uint64_t limit_;
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::uint64_t base_ = 0;
  std::uint64_t end_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

}  // namespace farlink

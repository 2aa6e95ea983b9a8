// A line of fixed shape built in place and handed to the stream in one write,
// for the lines printed once per record or slot. Holds at most 160 characters.
#pragma once

#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string_view>

namespace common {

// Writes `value` in lower-case hex without leading zeros at `p`, which has
// room for 16 characters; returns the end of what it wrote.
inline char* putHex(char* p, std::uint64_t value) {
  return std::to_chars(p, p + 16, value, 16).ptr;
}

// Writes `value` to `out` in lower-case hex without leading zeros, leaving
// out's format state as it is.
inline void writeHex(std::ostream& out, std::uint64_t value) {
  char digits[16];
  out.write(digits, putHex(digits, value) - digits);
}

// Ends the line on `out` and flushes it. False when the line could not be
// written (a full disk, a closed descriptor, a reader gone): the stream is then
// bad, and every later write to it is dropped.
inline bool endLine(std::ostream& out) {
  out.put('\n');
  out.flush();
  return !out.fail();
}

class Line {
 public:
  Line& text(std::string_view s) {
    assert(s.size() <= room());
    std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
    return *this;
  }
  // `value` in lower-case hex without leading zeros.
  Line& hex(std::uint64_t value) {
    assert(room() >= 16);
    p_ = putHex(p_, value);
    return *this;
  }
  // `value` in decimal.
  Line& dec(std::uint64_t value) {
    assert(room() >= 20);
    p_ = std::to_chars(p_, p_ + 20, value).ptr;
    return *this;
  }
  // Writes the line and a line feed, then flushes `out`. False as endLine().
  bool emit(std::ostream& out) {
    *p_++ = '\n';
    out.write(buf_, p_ - buf_);
    out.flush();
    return !out.fail();
  }

 private:
  std::size_t room() const { return static_cast<std::size_t>(buf_ + sizeof buf_ - 1 - p_); }
  char buf_[161];
  char* p_ = buf_;
};

}  // namespace common

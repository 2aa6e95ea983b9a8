// One way to print a line: the line is built whole in a buffer, every number
// with its base and width given where it is put, and handed to the stream in
// one write followed by a flush. No stream format state is read or set.
#pragma once

#include <charconv>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace common {

// The base a number prints in where the output's base is carried from one
// line to the next (the value, not a stream flag, says which).
enum class Base { dec, hex };

// Writes `value` in lower-case hex without leading zeros at `p`, which has
// room for 16 characters; returns the end of what it wrote.
inline char* putHex(char* p, std::uint64_t value) {
  return std::to_chars(p, p + 16, value, 16).ptr;
}

class Line {
 public:
  Line() { buf_.reserve(160); }

  Line& text(std::string_view s) {
    buf_.append(s);
    return *this;
  }
  Line& chr(char c) {
    buf_.push_back(c);
    return *this;
  }
  // `value` in lower-case hex without leading zeros.
  Line& hex(std::uint64_t value) {
    char digits[16];
    buf_.append(digits, putHex(digits, value));
    return *this;
  }
  // `value` in lower-case hex, zero-filled on the left to at least `width`
  // digits.
  Line& hex(std::uint64_t value, std::size_t width) {
    char digits[16];
    const auto n = static_cast<std::size_t>(putHex(digits, value) - digits);
    if (n < width) buf_.append(width - n, '0');
    buf_.append(digits, n);
    return *this;
  }
  // `value` in decimal, with a "-" when negative.
  Line& dec(std::int64_t value) {
    char digits[20];
    buf_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    return *this;
  }
  Line& dec(std::uint64_t value) {
    char digits[20];
    buf_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    return *this;
  }
  // `value` in `base`, without leading zeros.
  Line& num(std::uint64_t value, Base base) { return base == Base::hex ? hex(value) : dec(value); }

  // What the line holds so far, without its line feed.
  std::string_view view() const { return buf_; }
  // Empties the line for reuse, keeping its buffer.
  Line& clear() {
    buf_.clear();
    return *this;
  }

  // Writes the line and a line feed, then flushes `out`. False when the line
  // could not be written (a full disk, a closed descriptor, a reader gone):
  // the stream is then bad, and every later write to it is dropped.
  bool emit(std::ostream& out) {
    buf_.push_back('\n');
    out.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.pop_back();
    out.flush();
    return !out.fail();
  }

 private:
  std::string buf_;
};

// Writes `value` to `out` in lower-case hex without leading zeros, leaving
// out's format state as it is.
inline void writeHex(std::ostream& out, std::uint64_t value) {
  char digits[16];
  out.write(digits, putHex(digits, value) - digits);
}

// Ends the line on `out` and flushes it. False as Line::emit().
inline bool endLine(std::ostream& out) {
  out.put('\n');
  out.flush();
  return !out.fail();
}

}  // namespace common

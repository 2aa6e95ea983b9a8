// One way to print a line: the line is built whole in a buffer, every number
// with its base and width given where it is put, and handed to the stream in
// one write followed by a flush. No stream format state is read or set.
#pragma once

#include <charconv>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace common {

// The base a number prints in where the output's base is carried from one
// line to the next (the value, not a stream flag, says which).
enum class Base { dec, hex };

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
  // `n` blanks.
  Line& blanks(std::size_t n) {
    buf_.append(n, ' ');
    return *this;
  }
  // `value` in lower-case hex without leading zeros.
  Line& hex(std::uint64_t value) {
    char digits[16];
    buf_.append(digits, std::to_chars(digits, digits + sizeof digits, value, 16).ptr);
    return *this;
  }
  // `value` in lower-case hex, zero-filled on the left to at least `width`
  // digits.
  Line& hex(std::uint64_t value, std::size_t width) {
    char digits[16];
    const auto n = static_cast<std::size_t>(
        std::to_chars(digits, digits + sizeof digits, value, 16).ptr - digits);
    if (n < width) buf_.append(width - n, '0');
    buf_.append(digits, n);
    return *this;
  }
  // A byte as exactly two lower-case hex digits. The dump lines print sixteen
  // of these each, so they take a table rather than a conversion.
  Line& hexByte(std::uint8_t value) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    const char pair[2] = {DIGITS[value >> 4], DIGITS[value & 15]};
    buf_.append(pair, 2);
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
  // the stream is then bad, and every later write to it is dropped. The line
  // goes straight to the stream's buffer: it needs none of the stream's
  // formatting, only the buffer and the flush.
  bool emit(std::ostream& out) {
    buf_.push_back('\n');
    std::streambuf* const sink = out.rdbuf();
    const auto size = static_cast<std::streamsize>(buf_.size());
    const bool written = out.good() && sink != nullptr && sink->sputn(buf_.data(), size) == size &&
                         sink->pubsync() == 0;
    buf_.pop_back();
    if (!written) out.setstate(std::ios_base::badbit);
    return written;
  }

 private:
  std::string buf_;
};

}  // namespace common

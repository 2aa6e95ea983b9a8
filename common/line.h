// One way to build a line: whole in a buffer, every number with its base and
// width given where it is put, then handed to the Output (output.h) in one
// write. No stream format state is read or set.
#pragma once

#include <bit>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "utf8.h"

namespace common {

// The base a number prints in where the output's base is carried from one
// line to the next (the value, not a stream flag, says which).
enum class Base { dec, hex };

// Each byte's two lower-case hex digits, by value: numbers are put two digits
// at a time, one two-byte copy each.
struct HexPairs {
  char digits[256][2];
  constexpr HexPairs() : digits{} {
    constexpr char DIGITS[] = "0123456789abcdef";
    for (int b = 0; b < 256; ++b) {
      digits[b][0] = DIGITS[b >> 4];
      digits[b][1] = DIGITS[b & 15];
    }
  }
};
inline constexpr HexPairs HEX_PAIRS;

class Line {
 public:
  Line() : data_(new char[INITIAL]), capacity_(INITIAL) {}
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  Line& text(std::string_view s) {
    // An empty view may have no data at all, which memcpy must not be given.
    if (s.empty()) return *this;
    std::memcpy(room(s.size()), s.data(), s.size());
    size_ += s.size();
    return *this;
  }
  // A path, name or operand the user gave, as one line can show it: each
  // byte of a control shows as "\x" and two lower-case hex digits, so that a
  // line feed or an escape sequence in a name can neither split the line nor
  // drive the terminal. The controls are those of C0 (the bytes below 0x20)
  // and 0x7f, and those of C1 in both the forms a terminal may take them in:
  // encoded in UTF-8 (U+0080 to U+009F, c2 80 to c2 9f) and as single bytes
  // (0x80 to 0x9f where they are no part of a valid UTF-8 sequence, as
  // utf8.h tells it). A surrogate's three-byte form (ed a0 80 to ed bf bf),
  // which is how a name's lone UTF-16 surrogate reaches the tools on Windows
  // (wide.h), shows as three escapes too. Every other byte shows as it is, so
  // valid UTF-8 text shows as its characters.
  Line& shown(std::string_view s) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < s.size();) {
      const auto b = static_cast<unsigned char>(s[i]);
      std::size_t n = 1;  // the bytes of the character at i
      bool control = b < 0x20 || b == 0x7f;
      if (b >= 0x80) {
        const Decoded d = decodeAt(s, i);
        if (d.length == 0) {
          control = b <= 0x9f;
        } else {
          n = d.length;
          control = isSurrogate(d.code) || (d.code >= 0x80 && d.code <= 0x9f);
        }
      }
      if (control) {
        text(s.substr(from, i - from));
        for (std::size_t k = 0; k < n; ++k) {
          text("\\x").hexByte(static_cast<std::uint8_t>(s[i + k]));
        }
        from = i + n;
      }
      i += n;
    }
    return text(s.substr(from));
  }
  Line& chr(char c) {
    *room(1) = c;
    ++size_;
    return *this;
  }
  // `value` in lower-case hex without leading zeros.
  Line& hex(std::uint64_t value) { return hex(value, 0); }
  // `value` in lower-case hex, zero-filled on the left to at least `width`
  // digits.
  Line& hex(std::uint64_t value, std::size_t width) {
    return fill(width > NUMBER ? width : NUMBER, [=](char* p) { return putHex(p, value, width); });
  }
  // A byte as exactly two lower-case hex digits.
  Line& hexByte(std::uint8_t value) {
    std::memcpy(room(2), HEX_PAIRS.digits[value], 2);
    size_ += 2;
    return *this;
  }
  // `value` in decimal.
  Line& dec(std::uint64_t value) { return put(value, 10); }
  // `value` in `base`, without leading zeros.
  Line& num(std::uint64_t value, Base base) { return base == Base::hex ? hex(value) : dec(value); }

  // Appends what `put` writes: it is given where the next character goes,
  // with room for at least `most`, and returns the end of what it wrote.
  // For a line of a fixed layout, filled with direct stores and one check of
  // room for the whole of it.
  // A fill that wrote past its room is a fault of its caller's sum: the
  // test builds keep the assertion that catches it.
  template <typename Put>
  Line& fill(std::size_t most, Put put) {
    char* const start = room(most);
    const auto written = static_cast<std::size_t>(put(start) - start);
    assert(written <= most);
    size_ += written;
    return *this;
  }

  // The most hex digits putHex() writes for a number with no width given.
  static constexpr std::size_t HEX_MOST = 16;
  // The room a fill() of the literals given and `numbers` hex numbers
  // needs: a line's longest, from its parts.
  template <std::size_t... N>
  static constexpr std::size_t roomFor(std::size_t numbers, const char (&... texts)[N]) {
    return (std::size_t{0} + ... + (sizeof texts - 1)) + numbers * HEX_MOST;
  }

  // Writes `value` in lower-case hex at `p`, zero-filled on the left to at
  // least `width` digits, and returns the end: what hex(value, width) appends,
  // for a fill() of a fixed layout. `p` has room for max(width, 16) digits.
  static char* putHex(char* p, std::uint64_t value, std::size_t width) {
    const auto digits =
        value == 0 ? std::size_t{1} : static_cast<std::size_t>(std::bit_width(value) + 3) / 4;
    const std::size_t count = digits < width ? width : digits;
    if constexpr (std::endian::native == std::endian::little) {
      // Up to eight digits in one store: the four digit pairs of the low 32
      // bits, highest first, gathered into one word, the unwanted leading
      // digits shifted out of it: no loop, whatever the number.
      if (count <= 8) {
        const auto pair = [](std::uint64_t v) {
          std::uint16_t two;
          std::memcpy(&two, HEX_PAIRS.digits[v & 0xff], 2);
          return std::uint64_t{two};
        };
        std::uint64_t x = pair(value >> 24) | pair(value >> 16) << 16 | pair(value >> 8) << 32 |
                          pair(value) << 48;
        x >>= 8 * (8 - count);
        std::memcpy(p, &x, 8);
        return p + count;
      }
    }
    char* const end = p + count;
    char* at = end;
    std::uint64_t v = value;
    for (; at - p >= 2; v >>= 8) {
      at -= 2;
      std::memcpy(at, HEX_PAIRS.digits[v & 0xff], 2);
    }
    if (at != p) *p = HEX_PAIRS.digits[v & 15][1];
    return end;
  }

  // Copies the literal `s`, without its terminating NUL, to `p` and returns
  // the end: a fixed-size copy, for a fill() of a fixed layout.
  template <std::size_t N>
  static char* putText(char* p, const char (&s)[N]) {
    std::memcpy(p, s, N - 1);
    return p + (N - 1);
  }

  // What the line holds so far, without its line feed.
  std::string_view view() const { return {data_.get(), size_}; }
  // Empties the line for reuse, keeping its buffer.
  Line& clear() {
    size_ = 0;
    return *this;
  }

  // The line with a line feed after it, for writing whole; the line itself
  // stays as it was.
  std::string_view terminated() {
    *room(1) = '\n';
    return {data_.get(), size_ + 1};
  }

 private:
  static constexpr std::size_t INITIAL = 160;
  // The most characters a 64-bit number takes in any base used here.
  static constexpr std::size_t NUMBER = 20;

  // Where the next `n` characters go, with room for them made. Lines are
  // short: the buffer grows only for an unusually long one, out of line.
  char* room(std::size_t n) {
    if (capacity_ - size_ < n) [[unlikely]]
      grow(n);
    return data_.get() + size_;
  }
  [[gnu::noinline]] void grow(std::size_t n) {
    std::size_t grown = capacity_ * 2;
    while (grown - size_ < n) grown *= 2;
    std::unique_ptr<char[]> bigger(new char[grown]);
    std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = grown;
  }
  template <typename T>
  Line& put(T value, int base) {
    char* p = room(NUMBER);
    size_ = static_cast<std::size_t>(std::to_chars(p, p + NUMBER, value, base).ptr - data_.get());
    return *this;
  }

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_;
};

}  // namespace common

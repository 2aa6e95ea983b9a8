// Little-endian words: as they lie in a file, and 16-bit ones appended to a
// byte string by the code that builds files (tests, fuzz targets, the
// benchmark and the example generator).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace common {

// A little-endian unsigned word of N bytes as it lies in a file, read as T.
// Bytes with no alignment, so records made of them copy byte for byte from
// the file; the one place where either tool decodes a word of a file.
template <std::size_t N, typename T>
struct LeWord {
  static_assert(std::is_unsigned_v<T> && sizeof(T) >= N);
  std::uint8_t bytes[N];

  // `v` as the file holds it.
  static constexpr LeWord of(T v) {
    LeWord w{};
    w.set(v);
    return w;
  }
  constexpr T value() const {
    std::uint64_t v = 0;
    for (std::size_t i = N; i-- > 0;) v = v << 8 | bytes[i];
    return static_cast<T>(v);
  }
  constexpr void set(T v) {
    for (std::size_t i = 0; i < N; ++i) {
      bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
    }
  }
  // The same bits read as two's complement.
  constexpr std::make_signed_t<T> signedValue() const {
    return static_cast<std::make_signed_t<T>>(value());
  }
};

using Le16 = LeWord<2, std::uint16_t>;
using Le32 = LeWord<4, std::uint32_t>;
using Le64 = LeWord<8, std::uint64_t>;
static_assert(sizeof(Le16) == 2 && sizeof(Le32) == 4 && sizeof(Le64) == 8);

// Appends `v` to `s` as a little-endian 16-bit word.
inline void appendLe16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8);
}

}  // namespace common

// Little-endian 16-bit words: as they lie in a file, and appended to a byte
// string by the code that builds files (tests, fuzz targets, the benchmark and
// the example generator).
#pragma once

#include <cstdint>
#include <string>

namespace common {

// A little-endian 16-bit word as it lies in the file. Two bytes with no
// alignment, so records made of them copy byte for byte from the file.
struct Le16 {
  std::uint8_t bytes[2];
  // `v` as the file holds it.
  static constexpr Le16 of(std::uint16_t v) {
    return {{static_cast<std::uint8_t>(v & 0xff), static_cast<std::uint8_t>(v >> 8)}};
  }
  constexpr std::uint16_t value() const {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
  }
  // The same 16 bits read as two's complement.
  constexpr std::int16_t signedValue() const { return static_cast<std::int16_t>(value()); }
};
static_assert(sizeof(Le16) == 2);

// Appends `v` to `s` as a little-endian 16-bit word.
inline void appendLe16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8);
}

}  // namespace common

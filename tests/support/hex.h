// Hex text as both tools print it, for the lines and documents the tests
// expect and for reading back what the tools print.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace support {

// Lower-case hex without leading zeros, as every number of both tools
// prints ("0" for 0).
inline std::string hex(std::uint64_t v) {
  std::string s;
  do {
    s.insert(s.begin(), "0123456789abcdef"[v & 15]);
    v >>= 4;
  } while (v != 0);
  return s;
}

// Bytes as lower-case hex digits, two a byte, as the dump lines and the JSON
// documents show them.
inline std::string hexBytes(std::string_view bytes) {
  std::string s;
  for (const unsigned char b : bytes) {
    s += "0123456789abcdef"[b >> 4];
    s += "0123456789abcdef"[b & 15];
  }
  return s;
}

}  // namespace support

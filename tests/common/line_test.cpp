// common::Line's numbers, called in-process: every digit count, zero-filled
// to every width, against the C library's own conversion.
#include "line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using common::Line;

// Numbers of every length from 1 to 16 hex digits: the least and the
// greatest of each bit length, and one with mixed digits.
std::vector<std::uint64_t> numbers() {
  std::vector<std::uint64_t> v{0, 0x0123456789abcdefu, 0xfedcba9876543210u, 0xa5, 0x5a5a5};
  for (int bits = 1; bits <= 64; ++bits) {
    v.push_back(std::uint64_t{1} << (bits - 1));
    v.push_back(bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1);
  }
  return v;
}

std::string printed(std::uint64_t value, std::size_t width) {
  char text[40];
  std::snprintf(text, sizeof text, "%0*llx", static_cast<int>(width),
                static_cast<unsigned long long>(value));
  return text;
}

// putHex writes what printf's "%0*x" writes, returns its end, and stays
// within the room it is promised: max(width, 16) characters.
TEST(LineNumbers, PutHexAtEveryLengthAndWidth) {
  for (const std::uint64_t value : numbers()) {
    for (std::size_t width = 0; width <= 18; ++width) {
      SCOPED_TRACE("value " + printed(value, 0) + ", width " + std::to_string(width));
      char buffer[64];
      std::memset(buffer, '#', sizeof buffer);
      char* const start = buffer + 8;
      char* const end = Line::putHex(start, value, width);
      EXPECT_EQ(std::string(start, end), printed(value, width));
      const std::size_t room = width > 16 ? width : 16;
      for (const char* p = start + room; p < buffer + sizeof buffer; ++p) ASSERT_EQ(*p, '#');
      for (const char* p = buffer; p < start; ++p) ASSERT_EQ(*p, '#');
    }
  }
}

// The line's own hex(), hexByte and putText, one after another.
TEST(LineNumbers, AppendedInTurn) {
  Line line;
  line.text("a").hex(0).chr(' ').hex(0xf000).chr(' ').hex(0x1f, 4).chr(' ').hex(~std::uint64_t{0});
  line.chr(' ').hexByte(0x0a).chr(' ').dec(32768);
  line.fill(8, [](char* p) { return Line::putText(p, "[0x]"); });
  EXPECT_EQ(line.view(), "a0 f000 001f ffffffffffffffff 0a 32768[0x]");
}

}  // namespace

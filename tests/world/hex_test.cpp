// hexStr and hexDump, called in-process on a string stream.
#include "hex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iomanip>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/harness.h"
#include "support/hex.h"

namespace {

using mapsift::hexDump;
using mapsift::hexStr;

TEST(HexStr, BothInstances) {
  struct Case {
    std::uint16_t bits;
    const char* unsigned_text;
    const char* signed_text;
  } cases[] = {
      {0x0000, "0x0/0", "0x0/0"},
      {0x0001, "0x1/1", "0x1/1"},
      {0x00ab, "0xab/171", "0xab/171"},
      {0x8000, "0x8000/32768", "0x8000/-32768"},
      {0xffff, "0xffff/65535", "0xffff/-1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hexStr(c.bits), c.unsigned_text);
    EXPECT_EQ(hexStr(static_cast<std::int16_t>(c.bits)), c.signed_text);
  }
}

// The buffer's address as the header line prints it.
std::string address(const void* p) {
  return support::hex(reinterpret_cast<std::uintptr_t>(p));
}

const std::uint8_t EXAMPLE[20] = {0x41, 0x42, 0x43, 0x00, 0x7f, 0x80, 0xff, 0x20, 0x7e, 0x31,
                                  0x32, 0x33, 0x0a, 0x0d, 0x09, 0x5a, 0x61, 0x62, 0x00, 0x63};
const std::string EXAMPLE_LINE1 =
    "0x00000000: 41 42 43 00 7f 80 ff 20 7e 31 32 33 0a 0d 09 5a ABC.... ~123...Z\n";
const std::string EXAMPLE_LINE2 = "0x00000010: 61 62 00 63" + std::string(37, ' ') + "ab.c\n";

std::string dumped(const std::uint8_t* data, std::uint64_t len, std::uint64_t start, bool header) {
  std::ostringstream out;
  hexDump(out, data, len, start, header);
  return out.str();
}

TEST(HexDump, WorkedExample) {
  EXPECT_EQ(dumped(EXAMPLE, 20, 0, false), EXAMPLE_LINE1 + EXAMPLE_LINE2);
  EXPECT_EQ(dumped(EXAMPLE, 20, 0, true),
            "buf[0x14] @ 0x" + address(EXAMPLE) + " + 0x0: \n" + EXAMPLE_LINE1 + EXAMPLE_LINE2);
}

TEST(HexDump, StartInsideTheBuffer) {
  EXPECT_EQ(dumped(EXAMPLE, 20, 5, true),
            "buf[0x14] @ 0x" + address(EXAMPLE) + " + 0x5: \n" +
                "0x00000005: 80 ff 20 7e 31 32 33 0a 0d 09 5a 61 62 00 63    .. ~123...Zab.c\n");
}

TEST(HexDump, LineBoundaries) {
  std::uint8_t bytes[17];
  for (int i = 0; i < 17; ++i) bytes[i] = static_cast<std::uint8_t>(0x1e + i);
  const std::string full =
      "0x00000000: 1e 1f 20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d .. !\"#$%&'()*+,-\n";
  EXPECT_EQ(dumped(bytes, 16, 0, false), full);
  EXPECT_EQ(dumped(bytes, 17, 0, false), full + "0x00000010: 2e " + std::string(45, ' ') + ".\n");
  const std::uint8_t edges[4] = {0x1f, 0x20, 0x7e, 0x7f};
  EXPECT_EQ(dumped(edges, 4, 0, false),
            "0x00000000: 1f 20 7e 7f " + std::string(36, ' ') + ". ~.\n");
}

// Splits a dump into lines without their line feeds.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(HexDump, ShortenedAbove1600Bytes) {
  std::vector<std::uint8_t> buf(2000);
  for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<std::uint8_t>(i * 3);

  auto whole = lines(dumped(buf.data(), 1600, 0, false));
  ASSERT_EQ(whole.size(), 100u);
  EXPECT_EQ(whole.back().substr(0, 12), "0x00000630: ");

  auto cut = lines(dumped(buf.data(), 1601, 0, false));
  ASSERT_EQ(cut.size(), 101u);
  EXPECT_EQ(cut[49].substr(0, 12), "0x00000310: ");
  EXPECT_EQ(cut[50], "[...]");
  EXPECT_EQ(cut[51].substr(0, 12), "0x00000321: ");
  EXPECT_EQ(cut[100].substr(0, 12), "0x00000631: ");

  auto big = lines(dumped(buf.data(), 2000, 0, true));
  ASSERT_EQ(big.size(), 102u);
  EXPECT_EQ(big[0], "buf[0x7d0] @ 0x" + address(buf.data()) + " + 0x0: ");
  EXPECT_EQ(big[1].substr(0, 12), "0x00000000: ");
  EXPECT_EQ(big[50].substr(0, 12), "0x00000310: ");
  EXPECT_EQ(big[51], "[...]");
  EXPECT_EQ(big[52].substr(0, 12), "0x000004b0: ");
  // 0x7c0 * 3 = 0x1740, so the last line's bytes begin with 0x40.
  EXPECT_EQ(big[101].substr(0, 18), "0x000007c0: 40 43 ");
}

// The dump lines of buf[from..to), 16 bytes a line from `from` on, made with
// printf: the text a shortened dump's halves must match.
std::string linesOf(const std::vector<std::uint8_t>& buf, std::size_t from, std::size_t to) {
  std::string s;
  char text[32];
  for (std::size_t at = from; at < to; at += 16) {
    std::snprintf(text, sizeof text, "0x%08zx: ", at);
    s += text;
    const std::size_t n = to - at < 16 ? to - at : 16;
    for (std::size_t k = 0; k < 16; ++k) {
      if (k < n) {
        std::snprintf(text, sizeof text, "%02x ", buf[at + k]);
        s += text;
      } else {
        s += "   ";
      }
    }
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint8_t b = buf[at + k];
      s += b >= 0x20 && b <= 0x7e ? static_cast<char>(b) : '.';
    }
    s += "\n";
  }
  return s;
}

// With a start inside the buffer, a shortened dump's first half is the 800
// bytes from the start on, the second the buffer's last 800; the test for
// shortening counts the bytes from the start.
TEST(HexDump, ShortenedFromAStartInsideTheBuffer) {
  std::vector<std::uint8_t> buf(2000);
  for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<std::uint8_t>(i * 5 + 0x21);
  struct Case {
    std::size_t len;
    std::size_t start;
    std::string expected;
  } cases[] = {
      // Lines at 0x10 to 0x320, then 0x4b0 to 0x7c0.
      {2000, 16, linesOf(buf, 16, 816) + "[...]\n" + linesOf(buf, 1200, 2000)},
      // Lines at 0x5 to 0x315 (its last one a full 16 bytes), then from 0x384.
      {1700, 5, linesOf(buf, 5, 805) + "[...]\n" + linesOf(buf, 900, 1700)},
      {1702, 101, linesOf(buf, 101, 901) + "[...]\n" + linesOf(buf, 902, 1702)},
      // 1600 bytes from the start are dumped whole.
      {1700, 100, linesOf(buf, 100, 1700)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.len) + " from " + std::to_string(c.start));
    EXPECT_EQ(dumped(buf.data(), c.len, c.start, false), c.expected);
  }
  // The line before "[...]" in the first case, by hand.
  const auto cut = lines(dumped(buf.data(), 2000, 16, false));
  ASSERT_EQ(cut.size(), 101u);
  EXPECT_EQ(cut[49].substr(0, 12), "0x00000320: ");
  EXPECT_EQ(cut[50], "[...]");
}

TEST(HexDump, PositionsWiderThanEightDigits) {
  // start is an index into the buffer: a line is labelled with it as it is.
  // Over 4 GiB of untouched anonymous memory costs nothing.
  const std::uint64_t len = 0x100000010;
  const harness::SparseBuffer memory(len, 0x100000000);
  std::uint8_t* buf = memory.data();
  buf[0x100000000] = 0x41;
  EXPECT_EQ(dumped(buf, len, 0x100000000, false),
            "0x100000000: 41 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 A...............\n");
}

TEST(HexDump, NothingToDump) {
  const std::string header = "buf[0x14] @ 0x" + address(EXAMPLE) + " + 0x14: \n";
  EXPECT_EQ(dumped(EXAMPLE, 20, 20, true), header);
  EXPECT_EQ(dumped(EXAMPLE, 20, 21, true), "buf[0x14] @ 0x" + address(EXAMPLE) + " + 0x15: \n");
  EXPECT_EQ(dumped(EXAMPLE, 0, 0, true), "buf[0x0] @ 0x" + address(EXAMPLE) + " + 0x0: \n");
  EXPECT_EQ(dumped(nullptr, 20, 0, true), "buf[0x14] @ 0x0 + 0x0: \n");
  for (auto [data, len, start] :
       {std::tuple<const std::uint8_t*, std::uint64_t, std::uint64_t>{EXAMPLE, 20, 20},
        {EXAMPLE, 0, 0},
        {nullptr, 20, 0}}) {
    std::ostringstream out;
    hexDump(out, data, len, start, false);
    out << 255 << " " << std::setw(3) << 7;  // still decimal, still blank fill
    EXPECT_EQ(out.str(), "255   7");
  }
}

TEST(HexDump, LeavesHexAndZeroFillBehind) {
  std::ostringstream a;
  hexDump(a, EXAMPLE, 2, 0, false);
  a << 255 << " " << std::setw(4) << 10;
  EXPECT_EQ(a.str(), "0x00000000: 41 42 " + std::string(42, ' ') + "AB\nff 000a");

  std::ostringstream b;  // a header alone does it too
  hexDump(b, nullptr, 0, 0, true);
  b << 255;
  EXPECT_EQ(b.str(), "buf[0x0] @ 0x0 + 0x0: \nff");
}

}  // namespace

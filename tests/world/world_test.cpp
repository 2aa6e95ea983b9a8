// mapsift run end to end on world files built in code. The header lines of
// the block dumps show buffer addresses, which differ from run to run: they
// are masked before comparing, and checked to be shared by buf7..buf9 only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "le16.h"
#include "mapsift.h"
#include "support/harness.h"
#include "support/hex.h"
#include "support/options_check.h"
#include "support/strace.h"
#include "world/world_fixture.h"

namespace {

using harness::expectRun;
using harness::firstLines;
using harness::TempDir;
using namespace std::string_literals;

using fixture::World;

// One dump line as the dump format lays it out, made with printf.
std::string dumpLine(std::uint64_t pos, std::string_view bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08llx: ", static_cast<unsigned long long>(pos));
  std::string s = text;
  for (unsigned char b : bytes) {
    std::snprintf(text, sizeof text, "%02x ", b);
    s += text;
  }
  s += std::string(3 * (16 - bytes.size()), ' ');
  for (unsigned char b : bytes) s += b >= 0x20 && b <= 0x7e ? static_cast<char>(b) : '.';
  return s + "\n";
}

// A block's label, its masked header line and its dump lines.
std::string block(const char* label, const char* hex_len, std::string_view bytes) {
  std::string s = std::string(label) + "\nbuf[0x" + hex_len + "] @ ADDR + 0x0: \n";
  for (std::size_t at = 0; at < bytes.size(); at += 16) s += dumpLine(at, bytes.substr(at, 16));
  return s;
}

std::string blocks(std::string_view b) {
  return block("--- buf7:", "64", b.substr(0, 100)) + block("--- buf8:", "64", b.substr(100, 100)) +
         block("--- buf9:", "64", b.substr(200, 100)) +
         block("--- buf10:", "100", b.substr(300, 256)) +
         block("--- buf11:", "2ee", b.substr(556, 750));
}

std::string field(const char* label, std::string_view two) {
  return std::string(label) + dumpLine(0, two);
}

const std::string ZERO_FIELD = "0x00000000: 00 00 " + std::string(42, ' ') + "..\n";

// The output of a mapsift run with the block addresses masked, checking
// status 0, an empty error stream, and which blocks share a buffer.
std::string masked(const harness::Result& r) {
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> addresses;
  std::string text;
  std::size_t from = 0;
  while (from < r.out.size()) {
    std::size_t nl = r.out.find('\n', from);
    if (nl == std::string::npos) nl = r.out.size() - 1;
    std::string line = r.out.substr(from, nl - from);
    // A header line: "buf[0x<len>] @ 0x<address> + 0x0: ".
    const std::size_t at = line.find("] @ 0x");
    const std::string tail = " + 0x0: ";
    if (line.rfind("buf[0x", 0) == 0 && at != std::string::npos &&
        line.size() > at + 6 + tail.size() &&
        line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
      const std::string address = line.substr(at + 6, line.size() - tail.size() - at - 6);
      EXPECT_EQ(address.find_first_not_of("0123456789abcdef"), std::string::npos) << line;
      addresses.push_back(address);
      line = line.substr(0, at + 4) + "ADDR" + tail;
    }
    text += line + "\n";
    from = nl + 1;
  }
  EXPECT_EQ(addresses.size(), 5u);
  if (addresses.size() == 5) {
    EXPECT_EQ(addresses[0], addresses[1]);
    EXPECT_EQ(addresses[1], addresses[2]);
    EXPECT_EQ(std::set<std::string>(addresses.begin(), addresses.end()).size(), 3u);
  }
  return text;
}

// Runs mapsift on `bytes` and returns its masked output.
std::string dump(const std::string& bytes) {
  harness::Workspace ws({{"w.wld", bytes}});
  return masked(ws.mapsift({"w.wld"}));
}

std::string header(const char* buf1, const char* buf4count, const char* buf2, const char* buf3) {
  return "--- buf1 = "s + buf1 + "\n--- buf4count = " + buf4count + "\n--- buf2 = " + buf2 +
         "\n--- buf3 = " + buf3 + "\n";
}

// Records of the format's worked examples, with hidden bytes of their own.
const std::string ITEM4 = "\x10\x00\x20\x80\x41\x42\xee\xee\xfe\xff\x09\x09\x09\x09\x09\x09"s;
std::string item6() {
  std::string r = "\xfe\xff\x34\x12\x68\x69"s + std::string(16, '\x55');
  r += "\x2c\x01\x00\x7f\x66\x66\x7e\x20"s + std::string(6, '\x77');
  return r;
}
const std::string ITEM4_LINES =
    "field_0 = 0x10/16\n"
    "field_2 = 0x8020/32800\n"
    "field_4 = 0x00000000: 41 42 " +
    std::string(42, ' ') +
    "AB\n"
    "field_8 = 0x00000000: fe ff " +
    std::string(42, ' ') + "..\n";
const std::string ITEM6_LINES =
    "field_0 = 0xfffe/-2\n"
    "field_2 = 0x1234/4660\n"
    "field_4 = 0x00000000: 68 69 " +
    std::string(42, ' ') +
    "hi\n"
    "field_16 =0x12c/300\n"
    "field_18 =0x00000000: 00 7f " +
    std::string(42, ' ') +
    "..\n"
    "field_1C =0x00000000: 7e 20 " +
    std::string(42, ' ') + "~ \n";

TEST(Mapsift, WorkedExample) {
  World w;
  w.buf1 = 0x0102;
  w.buf2 = 0xffff;
  w.buf3 = 0x0010;
  w.buf4 = {ITEM4, std::string(16, '\0')};
  w.buf6 = {item6()};
  for (std::size_t i = 0; i < w.blocks.size(); ++i) w.blocks[i] = static_cast<char>(i * 5 + 1);
  EXPECT_EQ(dump(w.bytes()),
            header("0x102/258", "0x2/2", "0xffff/65535", "0x10/16") + "--- buf4 item 0:\n" +
                ITEM4_LINES + "--- buf4 item 1:\nfield_0 = 0x0/0\nfield_2 = 0x0/0\nfield_4 = " +
                ZERO_FIELD + "field_8 = " + ZERO_FIELD + "--- buf6count = 0x1/1\n" +
                "--- buf6 item 0:\n" + ITEM6_LINES + blocks(w.blocks));
}

TEST(Mapsift, NoRecords) {
  World w;
  const std::string out = dump(w.bytes());
  EXPECT_EQ(out, header("0x0/0", "0x0/0", "0x0/0", "0x0/0") + "--- buf6count = 0x0/0\n" +
                     blocks(w.blocks));
  // Bytes after the layout are never read.
  EXPECT_EQ(dump(w.bytes() + "trailing bytes"), out);
}

TEST(Mapsift, RecordIndexesAreHex) {
  World w;
  w.buf4.assign(12, std::string(16, '\0'));
  w.buf6.assign(17, std::string(36, '\0'));
  const std::string out = dump(w.bytes());
  std::string headings;
  for (std::size_t at = out.find("--- buf"); at != std::string::npos;
       at = out.find("--- buf", at + 1)) {
    if (out.compare(at, 13, "--- buf4 item") == 0 || out.compare(at, 13, "--- buf6 item") == 0) {
      headings += out.substr(at + 14, out.find('\n', at) - at - 14) + " ";
    }
  }
  EXPECT_EQ(headings,
            "0: 1: 2: 3: 4: 5: 6: 7: 8: 9: a: b: "
            "0: 1: 2: 3: 4: 5: 6: 7: 8: 9: a: b: c: d: e: f: 10: ");
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 99 + 5 * 12 + 7 * 17);
}

// Without buf4 records the first dump is buf6 item 0's field_4: the index
// before it reads 0, every later one hex.
TEST(Mapsift, Buf6IndexesAreHexWithoutBuf4Records) {
  World w;
  w.buf6.assign(11, std::string(36, '\0'));
  const std::string out = dump(w.bytes());
  std::string headings;
  for (std::size_t at = out.find("--- buf6 item "); at != std::string::npos;
       at = out.find("--- buf6 item ", at + 1)) {
    headings += out.substr(at + 14, out.find('\n', at) - at - 14) + " ";
  }
  EXPECT_EQ(headings, "0: 1: 2: 3: 4: 5: 6: 7: 8: 9: a: ");
}

TEST(Mapsift, Buf6RecordsWithoutBuf4Records) {
  World w;
  w.buf6 = {item6()};
  EXPECT_EQ(dump(w.bytes()), header("0x0/0", "0x0/0", "0x0/0", "0x0/0") +
                                 "--- buf6count = 0x1/1\n--- buf6 item 0:\n" + ITEM6_LINES +
                                 blocks(w.blocks));
}

// The same 16 bits read signed where a field is signed and unsigned where
// it is not: field_0 of a buf4 record is unsigned, of a buf6 record signed,
// and field_16 signed.
TEST(Mapsift, SignedAndUnsignedFields) {
  World w;
  w.buf4 = {"\xff\xff\x00\x80"s + std::string(12, '\0')};
  std::string r = "\x00\x80\xff\xff"s + std::string(18, '\0') + "\xff\xff"s;
  r.resize(36, '\0');
  w.buf6 = {r};
  EXPECT_EQ(dump(w.bytes()),
            header("0x0/0", "0x1/1", "0x0/0", "0x0/0") +
                "--- buf4 item 0:\nfield_0 = 0xffff/65535\nfield_2 = 0x8000/32768\nfield_4 = " +
                ZERO_FIELD + "field_8 = " + ZERO_FIELD +
                "--- buf6count = 0x1/1\n--- buf6 item 0:\nfield_0 = 0x8000/-32768\n"
                "field_2 = 0xffff/65535\nfield_4 = " +
                ZERO_FIELD + "field_16 =0xffff/-1\nfield_18 =" + ZERO_FIELD +
                "field_1C =" + ZERO_FIELD + blocks(w.blocks));
}

TEST(Mapsift, UnprintedBytesShowNowhere) {
  World a;
  a.buf4 = {ITEM4};
  a.buf6 = {item6()};
  World b = a;
  b.buf4[0].replace(6, 2, "\x01\x02");
  b.buf4[0].replace(10, 6, "abcdef");
  b.buf6[0].replace(6, 16, "0123456789abcdef");
  b.buf6[0].replace(26, 2, "zz");
  b.buf6[0].replace(30, 6, "uvwxyz");
  EXPECT_EQ(dump(a.bytes()), dump(b.bytes()));
}

// A short file: every destination starts zeroed, the read that meets the end
// stores what is left, later reads store nothing, and a closing line says
// how far the file went.
TEST(Mapsift, ShortFiles) {
  const std::string zero_header = header("0x0/0", "0x0/0", "0x0/0", "0x0/0");
  const std::string zero_blocks = blocks(std::string(1306, '\0'));
  EXPECT_EQ(dump(""), zero_header + "--- buf6count = 0x0/0\n" + zero_blocks +
                          "--- file ends early: 0x0 of 0x524 bytes\n");
  EXPECT_EQ(dump("\x34"), header("0x34/52", "0x0/0", "0x0/0", "0x0/0") + "--- buf6count = 0x0/0\n" +
                              zero_blocks + "--- file ends early: 0x1 of 0x524 bytes\n");

  // Three buf4 records announced, one and a half there: the second record
  // shows its 8 bytes and zeros, the third only zeros.
  World w;
  w.buf4 = {ITEM4, "\x01\x00\x02\x00\x61\x62\x00\x00"s};
  w.buf4count = 3;
  EXPECT_EQ(dump(w.bytes().substr(0, 8 + 16 + 8)),
            header("0x0/0", "0x3/3", "0x0/0", "0x0/0") + "--- buf4 item 0:\n" + ITEM4_LINES +
                "--- buf4 item 1:\nfield_0 = 0x1/1\nfield_2 = 0x2/2\nfield_4 = " + field("", "ab") +
                "field_8 = " + ZERO_FIELD +
                "--- buf4 item 2:\nfield_0 = 0x0/0\nfield_2 = 0x0/0\nfield_4 = " + ZERO_FIELD +
                "field_8 = " + ZERO_FIELD + "--- buf6count = 0x0/0\n" + zero_blocks +
                "--- file ends early: 0x20 of 0x554 bytes\n");

  // A file that ends inside buf8: buf8 shows zeros after its first 10 bytes
  // (never buf7's bytes, read into the same buffer before), buf9 on only zeros.
  World cut;
  for (std::size_t i = 0; i < cut.blocks.size(); ++i)
    cut.blocks[i] = static_cast<char>(0x41 + i / 100);
  std::string shown = cut.blocks.substr(0, 110) + std::string(1306 - 110, '\0');
  EXPECT_EQ(dump(cut.bytes().substr(0, 10 + 110)),
            zero_header + "--- buf6count = 0x0/0\n" + blocks(shown) +
                "--- file ends early: 0x78 of 0x524 bytes\n");

  // One byte short of the end of buf11.
  World full;
  full.buf6 = {item6()};
  for (std::size_t i = 0; i < full.blocks.size(); ++i)
    full.blocks[i] = static_cast<char>('A' + i % 26);
  std::string cut_blocks = full.blocks;
  cut_blocks.back() = '\0';
  const std::string bytes = full.bytes();
  EXPECT_EQ(dump(bytes.substr(0, bytes.size() - 1)),
            header("0x0/0", "0x0/0", "0x0/0", "0x0/0") + "--- buf6count = 0x1/1\n" +
                "--- buf6 item 0:\n" + ITEM6_LINES + blocks(cut_blocks) +
                "--- file ends early: 0x547 of 0x548 bytes\n");
  EXPECT_EQ(dump(bytes).find("file ends early"), std::string::npos);
}

TEST(Mapsift, CommandLine) {
  TempDir dir;
  harness::writeFile(dir / "w.wld", World{}.bytes());
  harness::fs::create_directory(dir / "adir");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{}, "Syntax: mapsift path/to/file.wld\n"},
      {{"w.wld", "w.wld"}, "Syntax: mapsift path/to/file.wld\n"},
      {{"missing.wld"}, "Unable to open file: missing.wld\n"},
      {{""}, "Unable to open file: \n"},
      {{"adir"}, "Unable to open file: adir\n"},
  };
  for (const auto& c : cases) {
    const auto r = harness::run(dir.path(), MAPSIFT_BIN, c.args, "./other-name");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// Standard output that cannot be written ends the run with status 1.
TEST(Mapsift, LostOutput) {
  harness::Workspace ws({{"w.wld", World{}.bytes()}});
  expectRun(ws.shell("\"$MAPSIFT\" w.wld >/dev/full; echo $?; \"$MAPSIFT\" w.wld >&-; echo $?"), 0,
            "1\n1\n");
  REQUIRE_TOOL("/usr/bin/strace");
  const auto r = trace::outputFaultAt(ws.dir.path(), "\"$MAPSIFT\" w.wld", 3, "error=EPIPE");
  expectRun(r.result, 1, "");
  EXPECT_EQ(r.out, "--- buf1 = 0x0/0\n--- buf4count = 0x0/0\n");
}

// A read error anywhere is an unreadable file, reported alone; a pipe,
// /dev/stdin and "-" are read as the file is.
TEST(Mapsift, ReadErrorsAndStandardInput) {
  World w;
  w.buf4 = {ITEM4};
  harness::Workspace ws({{"w.wld", w.bytes()}});
  const std::string expected = header("0x0/0", "0x1/1", "0x0/0", "0x0/0") + "--- buf4 item 0:\n" +
                               ITEM4_LINES + "--- buf6count = 0x0/0\n" + blocks(w.blocks);
  EXPECT_EQ(masked(ws.shell("cat w.wld | \"$MAPSIFT\" -")), expected);
  EXPECT_EQ(masked(ws.shell("cat w.wld | \"$MAPSIFT\" /dev/stdin")), expected);
  EXPECT_EQ(masked(ws.shell("\"$MAPSIFT\" - < w.wld")), expected);
  REQUIRE_TOOL("/usr/bin/strace");
  for (const int read : {1, 2}) {
    SCOPED_TRACE(read);
    const trace::Plan plan{"-e trace=read", "\"$MAPSIFT\" w.wld"};
    expectRun(trace::faulted(ws.dir.path(), trace::layFiles(ws.files()), plan,
                             {{{"read"}, "/w.wld>", true, read}}, "error=EIO")
                  .result,
              1, "Unable to open file: w.wld\n");
  }
}

// The largest world file the counts allow stays within 16 MiB of memory.
TEST(Mapsift, PeakMemoryOfTheLargestFile) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' own memory would be measured";
#endif
  World w;
  w.buf4.assign(65535, std::string(16, '\x11'));
  w.buf6.assign(65535, std::string(36, '\x22'));
  harness::Workspace ws({{"w.wld", w.bytes() + std::string(1 << 20, 'x')}});
  const auto r = ws.mapsift({"w.wld"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("file ends early"), std::string::npos);
  EXPECT_LT(r.max_rss_kib, 16 * 1024);
}

// --stable names each block's offset in the file in place of the buffer's
// address, so that the whole output is the same on every run.
std::string stableBlocks(std::string_view b, std::uint64_t at) {
  std::string s;
  const struct {
    const char* label;
    const char* len;
    std::size_t size;
  } layout[] = {{"--- buf7:", "64", 100},
                {"--- buf8:", "64", 100},
                {"--- buf9:", "64", 100},
                {"--- buf10:", "100", 256},
                {"--- buf11:", "2ee", 750}};
  std::size_t from = 0;
  for (const auto& l : layout) {
    s += std::string(l.label) + "\nbuf[0x" + l.len + "] @ file 0x" + support::hex(at + from) +
         " + 0x0: \n";
    const std::string_view bytes = b.substr(from, l.size);
    for (std::size_t i = 0; i < bytes.size(); i += 16) s += dumpLine(i, bytes.substr(i, 16));
    from += l.size;
  }
  return s;
}

TEST(Mapsift, StableNamesFileOffsets) {
  World none;
  harness::Workspace ws({{"none.wld", none.bytes()}});
  const std::string none_out =
      header("0x0/0", "0x0/0", "0x0/0", "0x0/0") + "--- buf6count = 0x0/0\n" +
      stableBlocks(none.blocks, 10);  // buf7 at 10, then 0x6e, 0xd2, 0x136, 0x236
  for (const char* option : {"-s", "--stable"}) {
    expectRun(ws.mapsift({option, "none.wld"}), 0, none_out);
  }

  // Two buf4 records and one buf6 record put buf7 at 10 + 32 + 36 = 0x4e.
  World some;
  some.buf4 = {ITEM4, ITEM4};
  some.buf6 = {item6()};
  for (std::size_t i = 0; i < some.blocks.size(); ++i) {
    some.blocks[i] = static_cast<char>(i * 3);
  }
  ws.write("some.wld", some.bytes());
  expectRun(ws.mapsift({"some.wld", "-s"}), 0,
            header("0x0/0", "0x2/2", "0x0/0", "0x0/0") + "--- buf4 item 0:\n" + ITEM4_LINES +
                "--- buf4 item 1:\n" + ITEM4_LINES + "--- buf6count = 0x1/1\n" +
                "--- buf6 item 0:\n" + ITEM6_LINES + stableBlocks(some.blocks, 0x4e));

  // The offsets are the layout's, also past the end of a short file.
  World cut;
  cut.buf4count = 1;
  ws.write("cut.wld", cut.bytes().substr(0, 8));
  expectRun(ws.mapsift({"-s", "cut.wld"}), 0,
            header("0x0/0", "0x1/1", "0x0/0", "0x0/0") + "--- buf4 item 0:\nfield_0 = 0x0/0\n" +
                "field_2 = 0x0/0\nfield_4 = " + ZERO_FIELD + "field_8 = " + ZERO_FIELD +
                "--- buf6count = 0x0/0\n" + stableBlocks(std::string(1306, '\0'), 0x1a) +
                "--- file ends early: 0x8 of 0x534 bytes\n");
}

// A write of standard output that fails at any line of a complete world
// file, in the header words, a record list or a block, ends the run with
// status 1 and nothing printed after it. Standard output is a file of its
// own, so that -P counts its writes alone.
TEST(Mapsift, LostOutputAtAnyLine) {
  REQUIRE_TOOL("/usr/bin/strace");
  World none;
  for (std::size_t i = 0; i < none.blocks.size(); ++i) {
    none.blocks[i] = static_cast<char>(i * 7 + 3);
  }
  // 5 header lines, then buf7 at line 6: its dump from line 8; buf11's
  // label at line 51, its last dump line the last line, 99.
  const std::string none_out = header("0x0/0", "0x0/0", "0x0/0", "0x0/0") +
                               "--- buf6count = 0x0/0\n" + stableBlocks(none.blocks, 10);
  World some = none;
  some.buf4 = {ITEM4, ITEM4};
  some.buf6 = {item6()};
  // Records from line 5 to 22, buf6count at 15; the last line is 116.
  const std::string some_out = header("0x0/0", "0x2/2", "0x0/0", "0x0/0") + "--- buf4 item 0:\n" +
                               ITEM4_LINES + "--- buf4 item 1:\n" + ITEM4_LINES +
                               "--- buf6count = 0x1/1\n" + "--- buf6 item 0:\n" + ITEM6_LINES +
                               stableBlocks(some.blocks, 0x4e);
  struct Case {
    const World* world;
    const std::string* out;
    std::size_t line;  // the line whose write fails
    bool stable;
  } cases[] = {
      {&none, &none_out, 8, true},   {&none, &none_out, 8, false},  {&none, &none_out, 7, true},
      {&none, &none_out, 51, true},  {&none, &none_out, 52, true},  {&none, &none_out, 98, true},
      {&none, &none_out, 99, true},  {&none, &none_out, 99, false}, {&some, &some_out, 3, true},
      {&some, &some_out, 5, true},   {&some, &some_out, 7, true},   {&some, &some_out, 14, true},
      {&some, &some_out, 15, true},  {&some, &some_out, 20, true},  {&some, &some_out, 22, true},
      {&some, &some_out, 23, false}, {&some, &some_out, 116, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.line) + (c.stable ? " -s" : ""));
    ASSERT_EQ(std::count(c.out->begin(), c.out->end(), '\n'), c.out == &none_out ? 99 : 116);
    harness::Workspace ws({{"w.wld", c.world->bytes()}});
    const auto r = trace::outputFaultAt(
        ws.dir.path(), std::string("\"$MAPSIFT\" ") + (c.stable ? "-s " : "") + "w.wld", c.line,
        "error=ENOSPC");
    expectRun(r.result, 1, "");
    const std::string& printed = r.out;
    if (c.stable) {
      EXPECT_EQ(printed, firstLines(*c.out, c.line - 1));
    } else {
      // The block headers name buffer addresses: compare the line count.
      EXPECT_EQ(static_cast<std::size_t>(std::count(printed.begin(), printed.end(), '\n')),
                c.line - 1);
      EXPECT_TRUE(printed.empty() || printed.back() == '\n');
    }
  }
}

// mapsift run with `args` in an empty directory, which it leaves empty.
harness::Result inEmptyDir(const std::vector<std::string>& args) {
  harness::Workspace ws;
  auto r = ws.mapsift(args);
  EXPECT_EQ(ws.files(), harness::Files{});
  return r;
}

// --help lists the options table, between its fixed lines; every option in
// it is taken in both spellings and bundled.
TEST(Mapsift, HelpListsTheOptionsTable) {
  const std::string help = options_check::checkedHelp(
      inEmptyDir, mapsift::options(),
      "Usage: mapsift [option]... path/to/file.wld\n"
      "   or: mapsift [option]... -d a.wld b.wld\n",
      "A path of - is standard input.\n"
      "Exit status: 0 once the dump ran, 1 on a failure, told in one line; with\n"
      "--diff, 0 for the same bytes, 1 for differences, 2 on a failure.\n"
      "Read the manual: man mapsift\n");
  options_check::expectEveryOptionTaken(inEmptyDir, mapsift::options(), help);
}

TEST(Mapsift, Options) {
  const std::string help = inEmptyDir({"--help"}).out;
  const std::string version = std::string("mapsift ") + TOOLS_VERSION + "\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"-h"}, 0, help},
      {{"--help", "a", "b"}, 0, help},
      {{"-sh"}, 0, help},
      {{"-Vh"}, 0, help},
      {{"-dh", "a"}, 0, help},
      {{"-V"}, 0, version},
      {{"--version"}, 0, version},
      {{"-sV", "x.wld"}, 0, version},
      {{"-x"}, 1, "Unknown option: -x\n"},
      {{"--help", "-sx"}, 1, "Unknown option: -sx\n"},
      {{"--stable=1", "w.wld"}, 1, "Unknown option: --stable=1\n"},
      // Of several unknown options the first is named.
      {{"-x", "-y"}, 1, "Unknown option: -x\n"},
      {{"--bogus", "-sy", "--other"}, 1, "Unknown option: --bogus\n"},
      {{"--", "-s"}, 1, "Unable to open file: -s\n"},
      {{"-s"}, 1, "Syntax: mapsift path/to/file.wld\n"},
      {{"-s", "a", "b"}, 1, "Syntax: mapsift path/to/file.wld\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    expectRun(inEmptyDir(c.args), c.status, c.out);
  }
}

}  // namespace

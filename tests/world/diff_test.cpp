// mapsift --diff run end to end on pairs of world files built in code. Every
// expected line is written out by hand from the layout: a world file with
// both counts 0 puts buf7 at 0xa, buf8 at 0x6e, buf9 at 0xd2, buf10 at 0x136,
// buf11 at 0x236, and ends at 0x524.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "le16.h"
#include "support/harness.h"
#include "support/strace.h"
#include "world/world_fixture.h"

namespace {

using harness::expectRun;
using namespace std::string_literals;

using fixture::World;

// `n` bytes counting up from `first`, modulo 256.
std::string counting(unsigned first, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>((first + i) & 0xff);
  return s;
}

const std::string ZERO4(16, '\0'), ZERO6(36, '\0');

World with(std::vector<std::string> buf4, std::vector<std::string> buf6 = {}) {
  World w;
  w.buf4 = std::move(buf4);
  w.buf6 = std::move(buf6);
  return w;
}

// The worked example pair: a header word, a hidden byte, a field, two
// bytes of buf11 and five bytes appended.
World exampleA() {
  World a = with({counting(0, 16), ZERO4}, {ZERO6});
  a.buf1 = 0x102;
  a.blocks = counting(0, 1306);
  return a;
}
World exampleB() {
  World b = exampleA();
  b.buf1 = 0x103;
  b.buf4[0][0x6] = '\x99';
  b.buf4[1][2] = '\x21';
  b.blocks[556 + 0x16e] = '\x65';
  b.blocks[556 + 0x16f] = '\x9a';
  b.tail = std::string(5, '\0');
  return b;
}
const std::string EXAMPLE_OUT =
    "buf1 @ 0x0: 0x102/258 -> 0x103/259\n"
    "buf4 item 0x0 +0x6..0x7 @ 0xe: 06 07 -> 99 07\n"
    "buf4 item 0x1 field_2 @ 0x1a: 0x0/0 -> 0x21/33\n"
    "buf11 +0x16e..0x16f @ 0x3e8: 9a 9b -> 65 9a\n"
    "after buf11 @ 0x568: 0x0 -> 0x5 bytes\n";

World blocksSet(std::size_t at, const std::string& bytes) {
  World w;
  w.blocks.replace(at, bytes.size(), bytes);
  return w;
}

struct Case {
  const char* name;
  std::string a, b;
  std::string out;
};

// Runs `mapsift -d a.wld b.wld` on each case, checking the whole output, the
// status (0 exactly when the output is empty) and that both files are left
// as they were.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness::Workspace ws({{"a.wld", c.a}, {"b.wld", c.b}});
    const auto before = ws.files();
    expectRun(ws.mapsift({"-d", "a.wld", "b.wld"}), c.out.empty() ? 0 : 1, c.out);
    EXPECT_EQ(ws.files(), before);
  }
}

TEST(MapsiftDiff, WorkedExample) {
  runCases({{"example", exampleA().bytes(), exampleB().bytes(), EXAMPLE_OUT}});
  harness::Workspace ws({{"a.wld", exampleA().bytes()}, {"b.wld", exampleB().bytes()}});
  // --stable changes nothing; the options may stand anywhere.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--diff", "a.wld", "b.wld"},
                                               {"a.wld", "-sd", "b.wld"},
                                               {"--stable", "a.wld", "b.wld", "--diff"},
                                               {"-d", "--", "a.wld", "b.wld"}}) {
    expectRun(ws.mapsift(args), 1, EXAMPLE_OUT);
  }
}

TEST(MapsiftDiff, EqualBytes) {
  const std::string full = exampleA().bytes();
  runCases({
      {"both empty", "", "", ""},
      {"the same short file", "\x01\x00\x05"s, "\x01\x00\x05"s, ""},
      {"the same file", full, full, ""},
      {"the same trailing bytes", full + "tail", full + "tail", ""},
  });
}

TEST(MapsiftDiff, HeaderWords) {
  World a, b;
  a.buf1 = 0xffff;
  b.buf2 = 0x8000;
  a.buf3 = 1;
  b.buf3 = 0x10;
  runCases({{"buf1, buf2, buf3", a.bytes(), b.bytes(),
             "buf1 @ 0x0: 0xffff/65535 -> 0x0/0\n"
             "buf2 @ 0x4: 0x0/0 -> 0x8000/32768\n"
             "buf3 @ 0x6: 0x1/1 -> 0x10/16\n"}});
}

TEST(MapsiftDiff, EveryPartOfEachRecord) {
  runCases({
      {"buf4 record", with({ZERO4}).bytes(), with({counting(0x10, 16)}).bytes(),
       "buf4 item 0x0 field_0 @ 0x8: 0x0/0 -> 0x1110/4368\n"
       "buf4 item 0x0 field_2 @ 0xa: 0x0/0 -> 0x1312/4882\n"
       "buf4 item 0x0 field_4 @ 0xc: 00 00 -> 14 15\n"
       "buf4 item 0x0 +0x6..0x7 @ 0xe: 00 00 -> 16 17\n"
       "buf4 item 0x0 field_8 @ 0x10: 00 00 -> 18 19\n"
       "buf4 item 0x0 +0xa..0xf @ 0x12: 00 00 00 00 00 00 -> 1a 1b 1c 1d 1e 1f\n"},
      {"buf6 record", with({}, {ZERO6}).bytes(), with({}, {counting(0x80, 36)}).bytes(),
       "buf6 item 0x0 field_0 @ 0xa: 0x0/0 -> 0x8180/-32384\n"
       "buf6 item 0x0 field_2 @ 0xc: 0x0/0 -> 0x8382/33666\n"
       "buf6 item 0x0 field_4 @ 0xe: 00 00 -> 84 85\n"
       "buf6 item 0x0 +0x6..0x15 @ 0x10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 -> "
       "86 87 88 89 8a 8b 8c 8d 8e 8f 90 91 92 93 94 95\n"
       "buf6 item 0x0 field_16 @ 0x20: 0x0/0 -> 0x9796/-26730\n"
       "buf6 item 0x0 field_18 @ 0x22: 00 00 -> 98 99\n"
       "buf6 item 0x0 +0x1a..0x1b @ 0x24: 00 00 -> 9a 9b\n"
       "buf6 item 0x0 field_1C @ 0x26: 00 00 -> 9c 9d\n"
       "buf6 item 0x0 +0x1e..0x23 @ 0x28: 00 00 00 00 00 00 -> 9e 9f a0 a1 a2 a3\n"},
      // One byte of a part changed prints the part whole; field_0 of a buf4
      // record is unsigned, of a buf6 record signed.
      {"one byte of a part", with({ZERO4, ZERO4}, {ZERO6, ZERO6}).bytes(),
       with({ZERO4, "\x00\x80"s + std::string(14, '\0')}, {ZERO6, std::string(35, '\0') + "\x7f"s})
           .bytes(),
       "buf4 item 0x1 field_0 @ 0x18: 0x0/0 -> 0x8000/32768\n"
       "buf6 item 0x1 +0x1e..0x23 @ 0x6c: 00 00 00 00 00 00 -> 00 00 00 00 00 7f\n"},
  });
}

TEST(MapsiftDiff, CountsThatGrowAndShrink) {
  // Both with one buf6 record whose field_2 differs and a first buf7 byte
  // that differs; a's buf7 at 0x3e, b's (two more buf4 records) at 0x5e.
  World a = with({counting(1, 16)}, {ZERO6});
  World b = with({counting(1, 16), ZERO4, counting(2, 16)},
                 {"\x00\x00\x05\x00"s + std::string(32, '\0')});
  b.blocks[0] = '\x01';
  World c = with({}, {ZERO6});
  World d = with({}, {ZERO6, ZERO6});
  runCases({
      {"buf4count grows", a.bytes(), b.bytes(),
       "buf4count @ 0x2: 0x1/1 -> 0x3/3\n"
       "buf4 items 0x1 to 0x2 @ 0x18: only in b.wld\n"
       "buf6 item 0x0 field_2 @ 0x1c/0x3c: 0x0/0 -> 0x5/5\n"
       "buf7 +0x0 @ 0x3e/0x5e: 00 -> 01\n"},
      {"buf4count shrinks", b.bytes(), a.bytes(),
       "buf4count @ 0x2: 0x3/3 -> 0x1/1\n"
       "buf4 items 0x1 to 0x2 @ 0x18: only in a.wld\n"
       "buf6 item 0x0 field_2 @ 0x3c/0x1c: 0x5/5 -> 0x0/0\n"
       "buf7 +0x0 @ 0x5e/0x3e: 01 -> 00\n"},
      {"one buf4 record more", with({ZERO4}).bytes(), with({ZERO4, ZERO4}).bytes(),
       "buf4count @ 0x2: 0x1/1 -> 0x2/2\n"
       "buf4 item 0x1 @ 0x18: only in b.wld\n"},
      {"buf6count grows", c.bytes(), d.bytes(),
       "buf6count @ 0x8: 0x1/1 -> 0x2/2\n"
       "buf6 item 0x1 @ 0x2e: only in b.wld\n"},
      // A record that one file alone holds is named at its offset in that
      // file, wherever the other's counts put the records after it.
      {"buf6count grows after buf4count grew", c.bytes(), with({ZERO4}, {ZERO6, ZERO6}).bytes(),
       "buf4count @ 0x2: 0x0/0 -> 0x1/1\n"
       "buf4 item 0x0 @ 0x8: only in b.wld\n"
       "buf6count @ 0x8/0x18: 0x1/1 -> 0x2/2\n"
       "buf6 item 0x1 @ 0x3e: only in b.wld\n"},
      {"buf6count grows after buf4count shrank", with({ZERO4, ZERO4}, {ZERO6}).bytes(), d.bytes(),
       "buf4count @ 0x2: 0x2/2 -> 0x0/0\n"
       "buf4 items 0x0 to 0x1 @ 0x8: only in a.wld\n"
       "buf6count @ 0x28/0x8: 0x1/1 -> 0x2/2\n"
       "buf6 item 0x1 @ 0x2e: only in b.wld\n"},
      {"buf6count shrinks after buf4count grew", d.bytes(), with({ZERO4}, {ZERO6}).bytes(),
       "buf4count @ 0x2: 0x0/0 -> 0x1/1\n"
       "buf4 item 0x0 @ 0x8: only in b.wld\n"
       "buf6count @ 0x8/0x18: 0x2/2 -> 0x1/1\n"
       "buf6 item 0x1 @ 0x2e: only in a.wld\n"},
  });
}

TEST(MapsiftDiff, BlockRuns) {
  const std::string ff16(16, '\xff');
  runCases({
      // A run ends at its block's end: buf7's last byte and buf8's first
      // are two lines.
      {"a block's last and the next one's first byte", World().bytes(),
       blocksSet(99, "\x01\x02"s).bytes(),
       "buf7 +0x63 @ 0x6d: 00 -> 01\n"
       "buf8 +0x0 @ 0x6e: 00 -> 02\n"},
      {"buf11's last byte", World().bytes(), blocksSet(1305, "\x80"s).bytes(),
       "buf11 +0x2ed @ 0x523: 00 -> 80\n"},
      {"16 bytes shown whole", World().bytes(), blocksSet(200, ff16).bytes(),
       "buf9 +0x0..0xf @ 0xd2: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 -> "
       "ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff\n"},
      {"17 bytes cut to 16", World().bytes(), blocksSet(300, ff16 + "\xfe"s).bytes(),
       "buf10 +0x0..0x10 @ 0x136: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ... -> "
       "ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ...\n"},
      {"two runs in one block", blocksSet(556, "abcdef").bytes(), blocksSet(556, "aXcYYf").bytes(),
       "buf11 +0x1 @ 0x237: 62 -> 58\n"
       "buf11 +0x3..0x4 @ 0x239: 64 65 -> 59 59\n"},
  });
}

TEST(MapsiftDiff, TrailingBytes) {
  const std::string full = World().bytes();
  runCases({
      {"added", full, full + "xyz", "after buf11 @ 0x524: 0x0 -> 0x3 bytes\n"},
      {"removed", full + "xyz", full, "after buf11 @ 0x524: 0x3 -> 0x0 bytes\n"},
      {"changed", full + "abcd", full + "abXY", "after buf11 +0x2..0x3 @ 0x526: 63 64 -> 58 59\n"},
      {"changed and added", full + "abcd", full + "aXcde",
       "after buf11 +0x1 @ 0x525: 62 -> 58\n"
       "after buf11 @ 0x524: 0x4 -> 0x5 bytes\n"},
      // Once a count changed, the bytes after buf11 begin at other offsets.
      {"after a count changed", with({}).bytes() + "ab", with({ZERO4}).bytes() + "Ab",
       "buf4count @ 0x2: 0x0/0 -> 0x1/1\n"
       "buf4 item 0x0 @ 0x8: only in b.wld\n"
       "after buf11 +0x0 @ 0x524/0x534: 61 -> 41\n"},
  });
}

TEST(MapsiftDiff, ShortFiles) {
  World a;
  a.blocks.replace(1304, 2, "\xee\xee");
  const std::string full = a.bytes();
  runCases({
      // The missing bytes compare as zeros: a file cut short of zeros differs
      // only in its length.
      {"short of zeros", World().bytes(), World().bytes().substr(0, 1000),
       "b.wld ends early: 0x3e8 of 0x524 bytes\n"},
      {"one byte short", World().bytes(), World().bytes().substr(0, 0x523),
       "b.wld ends early: 0x523 of 0x524 bytes\n"},
      {"one file short", full, full.substr(0, full.size() - 2),
       "b.wld ends early: 0x522 of 0x524 bytes\n"
       "buf11 +0x2ec..0x2ed @ 0x522: ee ee -> 00 00\n"},
      {"both short", "\x01\x00\x01\x00"s, "\x01\x00\x00\x00\x02\x00"s,
       "a.wld ends early: 0x4 of 0x534 bytes\n"
       "b.wld ends early: 0x6 of 0x524 bytes\n"
       "buf4count @ 0x2: 0x1/1 -> 0x0/0\n"
       "buf2 @ 0x4: 0x0/0 -> 0x2/2\n"
       "buf4 item 0x0 @ 0x8: only in a.wld\n"},
      {"empty against full", "", World().bytes(), "a.wld ends early: 0x0 of 0x524 bytes\n"},
  });
}

// Either file may be standard input; when both are, the second cannot be read.
TEST(MapsiftDiff, StandardInput) {
  harness::Workspace ws({{"a.wld", with({}).bytes()}, {"b.wld", with({ZERO4}).bytes()}});
  expectRun(ws.shell("\"$MAPSIFT\" -d - b.wld < a.wld"), 1,
            "buf4count @ 0x2: 0x0/0 -> 0x1/1\nbuf4 item 0x0 @ 0x8: only in b.wld\n");
  expectRun(ws.shell("cat b.wld | \"$MAPSIFT\" -d a.wld -"), 1,
            "buf4count @ 0x2: 0x0/0 -> 0x1/1\nbuf4 item 0x0 @ 0x8: only in -\n");
  expectRun(ws.shell("cat a.wld | \"$MAPSIFT\" -d - a.wld"), 0, "");
  expectRun(ws.shell("\"$MAPSIFT\" -d - - < a.wld"), 2, "Unable to open file: -\n");
}

// Every failure of the form is one line and status 2; the first file is
// read, and fails, before the second is opened.
TEST(MapsiftDiff, Failures) {
  constexpr std::size_t MIB = std::size_t{1} << 20;
  harness::Workspace ws({{"a.wld", World().bytes()}});
  harness::fs::create_directory(ws.dir / "adir");
  // Sparse files: exactly 64 MiB, and one byte more.
  ws.write("max.wld", "");
  harness::fs::resize_file(ws.dir / "max.wld", 64 * MIB);
  ws.write("big.wld", "");
  harness::fs::resize_file(ws.dir / "big.wld", 64 * MIB + 1);
  struct Failure {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-d"}, "Syntax: mapsift --diff a.wld b.wld\n"},
      {{"-d", "a.wld"}, "Syntax: mapsift --diff a.wld b.wld\n"},
      {{"--diff", "a.wld", "a.wld", "a.wld"}, "Syntax: mapsift --diff a.wld b.wld\n"},
      {{"-d", "-x", "a.wld", "a.wld"}, "Unknown option: -x\n"},
      {{"a.wld", "--bogus", "a.wld", "--diff"}, "Unknown option: --bogus\n"},
      {{"-dq", "a.wld", "a.wld"}, "Unknown option: -dq\n"},
      {{"-d", "missing.wld", "adir"}, "Unable to open file: missing.wld\n"},
      {{"-d", "a.wld", "missing.wld"}, "Unable to open file: missing.wld\n"},
      {{"-d", "a.wld", ""}, "Unable to open file: \n"},
      {{"-d", "adir", "a.wld"}, "Unable to open file: adir\n"},
      {{"-d", "big.wld", "missing.wld"}, "World file too large to compare: big.wld\n"},
      {{"-d", "max.wld", "big.wld"}, "World file too large to compare: big.wld\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    expectRun(ws.mapsift(c.args), 2, c.out);
  }
  // 64 MiB is not too large; nor is it through a pipe, where one byte more is.
  expectRun(ws.mapsift({"-d", "max.wld", "max.wld"}), 0, "");
  expectRun(ws.shell("head -c 67108864 /dev/zero | \"$MAPSIFT\" -d - max.wld"), 0, "");
  expectRun(ws.shell("head -c 67108865 /dev/zero | \"$MAPSIFT\" -d max.wld -"), 2,
            "World file too large to compare: -\n");
}

// Lost output is status 2, and no line is written after the one that failed.
TEST(MapsiftDiff, LostOutput) {
  harness::Workspace ws({{"a.wld", exampleA().bytes()}, {"b.wld", exampleB().bytes()}});
  expectRun(ws.shell("\"$MAPSIFT\" -d a.wld b.wld >/dev/full; echo $?; "
                     "\"$MAPSIFT\" -d a.wld b.wld >&-; echo $?; "
                     "\"$MAPSIFT\" -d a.wld >/dev/full; echo $?"),
            0, "2\n2\n2\n");
  REQUIRE_TOOL("/usr/bin/strace");
  const auto r =
      trace::outputFaultAt(ws.dir.path(), "\"$MAPSIFT\" -d a.wld b.wld", 3, "error=EPIPE");
  expectRun(r.result, 2, "");
  // The fault fired at the third line: two lines written, none after it.
  EXPECT_EQ(r.out,
            "buf1 @ 0x0: 0x102/258 -> 0x103/259\n"
            "buf4 item 0x0 +0x6..0x7 @ 0xe: 06 07 -> 99 07\n");
}

// A read error in either file is that file being unreadable, status 2.
TEST(MapsiftDiff, ReadErrors) {
  REQUIRE_TOOL("/usr/bin/strace");
  harness::Workspace ws({{"a.wld", exampleA().bytes()}, {"b.wld", exampleB().bytes()}});
  for (const char* name : {"a.wld", "b.wld"}) {
    SCOPED_TRACE(name);
    const trace::Plan plan{"-e trace=read", "\"$MAPSIFT\" -d a.wld b.wld"};
    expectRun(trace::faulted(ws.dir.path(), trace::layFiles(ws.files()), plan,
                             {{{"read"}, std::string("/") + name + ">"}}, "error=EIO")
                  .result,
              2, std::string("Unable to open file: ") + name + "\n");
  }
}

// Memory for a file is what it holds: with too little address space for the
// second file, the run ends with the line of every allocation that fails,
// status 2 as every failure of the form.
TEST(MapsiftDiff, OutOfMemory) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
  harness::Workspace ws;
  ws.write("a.wld", "");
  ws.write("b.wld", "");
  harness::fs::resize_file(ws.dir / "a.wld", 24 << 20);
  harness::fs::resize_file(ws.dir / "b.wld", 24 << 20);
  // Without the limit they compare equal, so the limit is what fails.
  expectRun(ws.shell("ulimit -v 40960; exec \"$MAPSIFT\" -d a.wld b.wld"), 2, "Out of memory\n");
  expectRun(ws.shell("ulimit -v 40960; cat b.wld | exec \"$MAPSIFT\" -d a.wld -"), 2,
            "Out of memory\n");
  expectRun(ws.shell("exec \"$MAPSIFT\" -d a.wld b.wld"), 0, "");
  // Small files still compare under the same limit.
  ws.write("c.wld", World().bytes());
  expectRun(ws.shell("ulimit -v 40960; exec \"$MAPSIFT\" -d c.wld c.wld"), 0, "");
}

// The largest layout, both counts 65535, takes memory for the two files and
// little more. The files are built straight into one string each and freed
// before the run: the child starts as a copy of this process, whose size
// would count too.
TEST(MapsiftDiff, PeakMemoryOfTheLargestFiles) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' own memory would be measured";
#endif
  constexpr std::size_t SIZE = 1316 + 52 * std::size_t{65535};
  harness::Workspace ws;
  {
    std::string a = std::string(8, '\0') + std::string(16 * std::size_t{65535}, '\x11') +
                    "\xff\xff"s + std::string(36 * std::size_t{65535}, '\x22') +
                    std::string(1306, '\0');
    a[2] = a[3] = '\xff';
    ASSERT_EQ(a.size(), SIZE);
    ws.write("a.wld", a);
    a[8 + 16 * 0xfffe] = 'x';
    a.back() = 'y';
    ws.write("b.wld", a);
  }
  const auto r = ws.mapsift({"-d", "a.wld", "b.wld"});
  expectRun(r, 1,
            "buf4 item 0xfffe field_0 @ 0xfffe8: 0x1111/4369 -> 0x1178/4472\n"
            "buf11 +0x2ed @ 0x3404ef: 00 -> 79\n");
  EXPECT_LT(r.max_rss_kib, 16 * 1024 + static_cast<long>(2 * SIZE / 1024));
}

// Generated pairs: the output is empty exactly when the bytes are equal, and
// the status says which.
TEST(MapsiftDiff, EmptyOutputExactlyForEqualBytes) {
  std::mt19937 random(21);
  const auto pick = [&](std::size_t n) {
    return static_cast<std::size_t>(std::uniform_int_distribution<std::size_t>(0, n - 1)(random));
  };
  harness::Workspace ws;
  constexpr int PAIRS = 120;
  std::vector<bool> equal;
  for (int k = 0; k < PAIRS; ++k) {
    World w;
    w.buf4.assign(pick(4), ZERO4);
    w.buf6.assign(pick(3), ZERO6);
    std::string a = w.bytes();
    for (char& c : a) c = static_cast<char>(pick(3) == 0 ? pick(256) : 0);
    a[2] = static_cast<char>(w.buf4.size());  // keep the counts small
    a[3] = 0;
    std::string b = a;
    switch (pick(5)) {
      case 0:  // the same bytes
        break;
      case 1:  // one byte changed, maybe to itself
        b[pick(b.size())] = static_cast<char>(pick(2) == 0 ? 0 : 0xa5);
        break;
      case 2:  // cut short
        b.resize(pick(b.size() + 1));
        break;
      case 3:  // bytes appended
        b += std::string(pick(4), static_cast<char>(pick(2)));
        break;
      default:  // a count changed
        b[2] = static_cast<char>(pick(5));
        break;
    }
    if (pick(2) == 0) std::swap(a, b);
    ws.write("a" + std::to_string(k), a);
    ws.write("b" + std::to_string(k), b);
    equal.push_back(a == b);
  }
  const auto r = ws.shell("for k in $(seq 0 " + std::to_string(PAIRS - 1) +
                          "); do \"$MAPSIFT\" -d a$k b$k >out$k; echo $?; done");
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.err, "");
  int equal_pairs = 0;
  for (int k = 0; k < PAIRS; ++k) {
    SCOPED_TRACE(k);
    const std::string out = ws.read("out" + std::to_string(k));
    EXPECT_EQ(out.empty(), equal[static_cast<std::size_t>(k)]);
    EXPECT_EQ(r.out.substr(static_cast<std::size_t>(2 * k), 2), equal[k] ? "0\n" : "1\n");
    equal_pairs += equal[static_cast<std::size_t>(k)] ? 1 : 0;
  }
  // Both kinds of pair were generated.
  EXPECT_GT(equal_pairs, 10);
  EXPECT_LT(equal_pairs, PAIRS - 10);
}

}  // namespace

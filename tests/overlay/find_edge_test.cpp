// The edges of farlink --find's offset arithmetic and of its reads. Slot 0
// lies 5 * first_slot before the overlay's first stub: a match whose slot 0
// would lie before the file is none, one whose slot 0 is the file's first
// byte is, for every kind of candidate (the table's offsets, a run, a
// relocated chain). The image offset begins at the load image's first byte.
// The EXE is read 256 KiB at a time into a buffer of 4 MiB: a relocated
// stub or a relocation entry across the first read's end, and a long table
// across the buffer's refill, are seen whole. And in-process, the same
// search read a few bytes at a time finds what it finds read whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "find.h"
#include "fixture.h"
#include "support/harness.h"
#include "support/hex.h"

namespace {

using fixture::Overlay;
using harness::expectRun;
using support::hex;
using Workspace = fixture::OverlayWorkspace;

// An EXE being built: filler bytes (0x90, never a stub), stubs with their
// targets, and optionally a DOS EXE header and its relocations.
struct Exe {
  std::string bytes;
  explicit Exe(std::size_t size) : bytes(size, '\x90') {}
  Exe& word(std::size_t at, std::uint16_t v) {
    bytes[at] = static_cast<char>(v & 0xff);
    bytes[at + 1] = static_cast<char>(v >> 8);
    return *this;
  }
  Exe& stub(std::size_t at, std::uint16_t offset, std::uint16_t segment) {
    bytes[at] = '\xea';
    return word(at + 1, offset).word(at + 3, segment);
  }
  // A 0xEA byte alone, its operand the filler.
  Exe& opcode(std::size_t at) {
    bytes[at] = '\xea';
    return *this;
  }
  // The 28-byte header: "MZ", the relocation count at 6, the header's
  // paragraphs at 8, the relocation table's offset at 0x18; zeros else.
  Exe& mz(std::uint16_t paragraphs, std::uint16_t count, std::uint16_t table) {
    bytes.replace(0, 28, std::string(28, '\0'));
    bytes[0] = 'M';
    bytes[1] = 'Z';
    return word(6, count).word(8, paragraphs).word(0x18, table);
  }
  // Relocation entry k of the table at `table`, naming the word at file
  // position `word_at` in the load image at `image`.
  Exe& relocation(std::size_t table, std::size_t k, std::size_t image, std::size_t word_at) {
    const std::size_t in_image = word_at - image;
    return word(table + 4 * k, static_cast<std::uint16_t>(in_image & 0xf))
        .word(table + 4 * k + 2, static_cast<std::uint16_t>(in_image >> 4));
  }
};

Overlay table(std::uint16_t first_slot, std::vector<std::uint16_t> offsets) {
  Overlay o;
  o.first_slot = first_slot;
  o.offsets = std::move(offsets);
  return o;
}

// The header report of `o` without its listing, which --find leaves out.
std::string header(const Overlay& o) {
  const std::string all = fixture::reportAndListing(o);
  return all.substr(0, all.find("--- jump offsets:\n"));
}

// The lines of --find after the header: its search line, then `rest`.
std::string searching(const Overlay& o, const std::string& rest) {
  return "Searching game.exe for the stubs of slots 0x" + hex(o.first_slot) + " to 0x" +
         hex(o.first_slot + o.offsets.size() - 1) + "\n" + rest;
}
const std::string NO_MZ = "No MZ header: offsets are file offsets, no relocations\n";
std::string noTable(const Overlay& o) {
  return "No stub table for slots 0x" + hex(o.first_slot) + " to 0x" +
         hex(o.first_slot + o.offsets.size() - 1) + " in game.exe\n";
}

struct Case {
  std::string name;
  Overlay overlay;
  std::string exe;
  int status;
  std::string out;  // what follows the header and the search line
};

void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace ws(c.overlay, c.exe);
    const harness::Files before = ws.files();
    expectRun(ws.farlink({"--find", "game.exe"}), c.status,
              header(c.overlay) + searching(c.overlay, c.out));
    EXPECT_EQ(ws.files(), before);
  }
}

// Slot 0 before the file, and slot 0 at its first byte, for each kind.
std::vector<Case> slotZeroCases() {
  std::vector<Case> v;
  // The table's offsets, 0x10 and 0x1f4, in one segment, in a run that
  // begins one stub earlier; the overlay at slot 3, so slot 0 lies 15
  // bytes before the first stub. From 5 it would lie at -10, from 10 at -5;
  // from 15 it is the file's first byte.
  const Overlay two = table(3, {0x10, 0x1f4});
  for (const std::size_t first : {5, 10, 15}) {
    Exe e(0x40);
    e.stub(first - 5, 0x1111, 0x2222).stub(first, 0x10, 0x1000).stub(first + 5, 0x1f4, 0x1000);
    v.push_back({"the table's offsets from " + hex(first), two, e.bytes, first < 15 ? 1 : 0,
                 first < 15
                     ? NO_MZ + noTable(two)
                     : NO_MZ + "Candidate 1: exe_offset 0x0: stubs at file 0xf to 0x18, in a "
                               "run of 3 from file 0xa; 0 of 2 segments relocated; already "
                               "patched for this table, segment 0x1000; the stubs already jump to "
                               "the overlay's offsets\n"
                               "Warning: no candidate puts slot 0 where the stubs begin\n"});
  }
  // The same for a table of one offset at slot 2: slot 0 lies 10 bytes
  // before the stub.
  const Overlay one = table(2, {0x10});
  for (const std::size_t first : {5, 10}) {
    Exe e(0x40);
    e.stub(first - 5, 0x1111, 0x2222).stub(first, 0x10, 0x3000);
    v.push_back({"one offset from " + hex(first), one, e.bytes, first < 10 ? 1 : 0,
                 first < 10 ? NO_MZ + noTable(one)
                            : NO_MZ + "Candidate 1: exe_offset 0x0: stubs at file 0xa to 0xe, in a "
                                      "run of 2 from file 0x5; 0 of 1 segments relocated; already "
                                      "patched for this table, segment 0x3000; the stubs already "
                                      "jump to the overlay's offsets\n"
                                      "Warning: no candidate puts slot 0 where the stubs "
                                      "begin\n"});
  }
  // A run of two stubs that the overlay at slot 2 would begin at: from 5
  // slot 0 would lie at -5, from 10 at 0.
  const Overlay run = table(2, {1, 2});
  for (const std::size_t first : {5, 10}) {
    Exe e(0x40);
    e.opcode(first).opcode(first + 5);
    v.push_back({"a run from " + hex(first), run, e.bytes, first < 10 ? 1 : 0,
                 first < 10
                     ? NO_MZ + noTable(run)
                     : NO_MZ + "Candidate 1: exe_offset 0x0: stubs at file 0xa to 0x13, in a "
                               "run of 2 from file 0xa; 0 of 2 segments relocated; all jump to "
                               "9090:9090; slot 0x2, the overlay's first, where the run begins\n"
                               "Warning: no candidate puts slot 0 where the stubs begin; "
                               "candidate 1 is right only if the EXE's table begins at slot "
                               "0x2\n"});
  }
  // A relocated chain of two the overlay at slot 8 would begin at, the
  // load image at 0x20, the relocation table at 0x60: from 0x23 slot 0
  // would lie at -5, from 0x28 at 0, before the load image.
  const Overlay chain = table(8, {1, 2});
  for (const std::size_t first : {0x23, 0x28}) {
    Exe e(0x80);
    e.mz(2, 2, 0x60).opcode(first).opcode(first + 5);
    e.relocation(0x60, 0, 0x20, first + 3).relocation(0x60, 1, 0x20, first + 8);
    const std::string layout = "Load image at file 0x20, 2 relocations\n";
    v.push_back({"a relocated chain from " + hex(first), chain, e.bytes, first < 0x28 ? 1 : 0,
                 first < 0x28
                     ? layout + noTable(chain)
                     : layout + "Candidate 1: exe_offset 0x0: stubs at file 0x28 to 0x31, in "
                                "a run of 2 from file 0x28; 2 of 2 segments relocated; all "
                                "jump to 9090:9090; slot 0x8, the overlay's first, where the "
                                "relocated stubs begin\n"
                                "Warning: no candidate puts slot 0 where the stubs begin; "
                                "candidate 1 is right only if the EXE's table begins at slot "
                                "0x8\n"});
  }
  // The image offset begins at the load image's first byte: a stub at 0x1b,
  // the header's last byte, has none; the next, at 0x20, is at image
  // offset 0.
  {
    const Overlay o = table(0, {1});
    Exe e(0x40);
    e.mz(2, 0, 0x1c).stub(0x1b, 0x4444, 0x5555).stub(0x20, 1, 0x6666);
    v.push_back({"the image's first byte", o, e.bytes, 0,
                 "Load image at file 0x20, 0 relocations\n"
                 "Candidate 1: exe_offset 0x1b: stubs at file 0x1b to 0x1f, in a run of 2 from "
                 "file 0x1b; 0 of 1 segments relocated; all jump to 5555:4444; slot 0 where the "
                 "run begins\n"
                 "Candidate 2: exe_offset 0x20 (image offset 0x0): stubs at file 0x20 to 0x24, in "
                 "a run of 2 from file 0x1b; 0 of 1 segments relocated; already patched for this "
                 "table, segment 0x6666; the stubs already jump to the overlay's offsets\n"});
  }
  return v;
}

TEST(FarlinkFindEdges, SlotZeroBeforeTheFileAndAtItsFirstByte) {
  runCases(slotZeroCases());
}

// How much --find reads at once, and the size of its buffer (find.cpp).
constexpr std::size_t FIRST_READ = farlink::READ_CHUNK;
constexpr std::size_t BUFFER = std::size_t{4} << 20;

// Two relocated stubs, the second at each position from the one that ends
// at the first read's last byte to past it: a stub that straddles the end
// of the first read is relocated. And a relocation entry that straddles it
// (the table of 65535 entries reaches past it) names its stub.
TEST(FarlinkFindEdges, RelocationsAcrossTheFirstReadsEnd) {
  std::vector<Case> v;
  const Overlay o = table(0, {0x10, 0x20});
  for (std::size_t second = FIRST_READ - 5; second <= FIRST_READ + 4; ++second) {
    const std::size_t first = second - 5;
    Exe e(FIRST_READ + 0x100);
    e.mz(4, 2, 0x1c).stub(first, 0x5678, 0x1234).stub(second, 0x5678, 0x1234);
    e.relocation(0x1c, 0, 0x40, first + 3).relocation(0x1c, 1, 0x40, second + 3);
    v.push_back({"the second stub at 0x" + hex(second), o, e.bytes, 0,
                 "Load image at file 0x40, 2 relocations\n"
                 "Candidate 1: exe_offset 0x" +
                     hex(first) + " (image offset 0x" + hex(first - 0x40) + "): stubs at file 0x" +
                     hex(first) + " to 0x" + hex(second + 4) + ", in a run of 2 from file 0x" +
                     hex(first) +
                     "; 2 of 2 segments relocated; all jump to 1234:5678; slot 0 where the "
                     "relocated stubs begin\n"});
  }
  {
    // The table at 0x1e: entry 65528 lies from 0x3fffe to 0x40001. Every
    // other entry names the first stub, that one the second; the load
    // image begins past the table.
    constexpr std::size_t TABLE = 0x1e;
    constexpr std::size_t IMAGE = FIRST_READ + 0x100;
    constexpr std::size_t ACROSS = (FIRST_READ - 2 - TABLE) / 4;
    static_assert(TABLE + 4 * ACROSS == FIRST_READ - 2);
    Exe e(IMAGE + 0x100);
    e.mz(static_cast<std::uint16_t>(IMAGE / 16), 0xffff, TABLE);
    e.stub(IMAGE + 0x10, 0x5678, 0x1234).stub(IMAGE + 0x15, 0x5678, 0x1234);
    for (std::size_t k = 0; k < 0xffff; ++k) {
      e.relocation(TABLE, k, IMAGE, k == ACROSS ? IMAGE + 0x18 : IMAGE + 0x13);
    }
    v.push_back({"a relocation entry across the first read's end", o, e.bytes, 0,
                 "Load image at file 0x" + hex(IMAGE) +
                     ", 65535 relocations\n"
                     "Candidate 1: exe_offset 0x" +
                     hex(IMAGE + 0x10) + " (image offset 0x10): stubs at file 0x" +
                     hex(IMAGE + 0x10) + " to 0x" + hex(IMAGE + 0x19) +
                     ", in a run of 2 from file 0x" + hex(IMAGE + 0x10) +
                     "; 2 of 2 segments relocated; all jump to 1234:5678; slot 0 where the "
                     "relocated stubs begin\n"});
  }
  runCases(v);
}

// A table of 3000 stubs, half of them before the buffer's end and half
// after it: what they jump to is read whole once the buffer is refilled
// (the first stub's target differs from the others').
TEST(FarlinkFindEdges, LongTableAcrossTheBuffersRefill) {
  std::vector<std::uint16_t> offsets(3000);
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    offsets[k] = static_cast<std::uint16_t>(3 * k + 1);
  }
  const Overlay o = table(0, offsets);
  for (const std::size_t start : {BUFFER - 5 * 1500, BUFFER - 5 * 2999, BUFFER - 5 * 3000}) {
    Exe e(BUFFER + 0x10000);
    e.stub(start, 0x2222, 0x1111);
    for (std::size_t k = 1; k < 3000; ++k) e.stub(start + 5 * k, 0x5678, 0x1234);
    runCases({{"from 0x" + hex(start), o, e.bytes, 0,
               NO_MZ + "Candidate 1: exe_offset 0x" + hex(start) + ": stubs at file 0x" +
                   hex(start) + " to 0x" + hex(start + 5 * 3000 - 1) +
                   ", in a run of 3000 from file 0x" + hex(start) +
                   "; 0 of 3000 segments relocated; 2 different targets; slot 0 where the run "
                   "begins\n"}});
  }
}

// What a search found, every field of it, as text.
std::string described(const farlink::Search& s) {
  std::string t = "mz " + std::to_string(s.layout.mz) + ", image 0x" + hex(s.layout.image_at) +
                  ", relocations " + std::to_string(s.layout.relocations) + ", count " +
                  std::to_string(s.count) + "\n";
  for (const farlink::Candidate& c : s.best) {
    t += hex(c.exe_offset) + " " + hex(c.first_stub) + " run " + hex(c.run_start) + "+" +
         std::to_string(c.run_length) + " relocated " + std::to_string(c.relocated) + " kind " +
         std::to_string(static_cast<int>(c.kind)) + " state " +
         std::to_string(static_cast<int>(c.targets.state)) + " " + hex(c.targets.segment) + ":" +
         hex(c.targets.offset) + " different " + std::to_string(c.targets.different) + "\n";
  }
  return t;
}

// The search read a few bytes at a time, and at each size around the scan's
// 64 positions, finds what it finds with the EXE read whole: every shape of
// the cases above, and bytes of nothing but 0xEA and a few other values,
// with and without a header whose relocations name stubs, a run's end, a
// walk along the table's offsets and a window's end at every place in a read.
TEST(FarlinkFindEdges, ReadInPiecesFindsWhatItFindsWhole) {
  struct Shape {
    std::string name;
    std::uint64_t first_slot;
    std::vector<std::uint16_t> offsets;
    std::string exe;
  };
  std::vector<Shape> shapes;
  for (const Case& c : slotZeroCases()) {
    shapes.push_back({c.name, c.overlay.first_slot, c.overlay.offsets, c.exe});
  }
  std::mt19937 random(20261219);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const std::uint8_t values[] = {0xea, 0xea, 0xea, 0x10, 0x00, 0x01};
  // Offsets that walk along the table 5, 5, 6, 7 and stray from it.
  const std::uint16_t walk[] = {5, 5, 5, 6, 7, 5, 5, 6, 7, 6, 5};
  for (const bool header : {false, true}) {
    for (const std::uint64_t first_slot : {0, 1, 3}) {
      Exe e(3000);
      for (char& b : e.bytes) b = static_cast<char>(values[pick(sizeof values)]);
      for (int n = 0; n < 40; ++n) {
        const std::size_t at = 0x40 + pick(2900), from = pick(6), length = 1 + pick(6);
        const std::uint16_t segment = pick(4) == 0 ? 0x2000 : 0x1000;
        for (std::size_t k = 0; k < length && at + 5 * k + 5 <= e.bytes.size(); ++k) {
          e.stub(at + 5 * k, walk[from + k], segment);
        }
      }
      if (header) {
        e.mz(2, 40, 0x1c);
        for (std::size_t k = 0; k < 40; ++k) e.relocation(0x1c, k, 0x20, 0x40 + pick(2900) + 3);
      }
      const std::string what =
          ", slot " + std::to_string(first_slot) + (header ? ", with relocations" : "");
      shapes.push_back({"walks" + what, first_slot, {5, 5, 6, 7}, e.bytes});
      shapes.push_back({"one offset" + what, first_slot, {0xeaea}, e.bytes});
    }
  }
  for (const std::uint64_t first_slot : {0, 2}) {
    shapes.push_back({"nothing but 0xEA, slot " + std::to_string(first_slot), first_slot,
                      std::vector<std::uint16_t>(20, 0xeaea), std::string(2000, '\xea')});
  }
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(s.exe.data()),
                                              s.exe.size());
    const std::string whole =
        described(farlink::searchStubs(bytes, s.first_slot, s.offsets, s.exe.size() + 1));
    for (const std::size_t chunk :
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 31, 63, 64, 65, 67, 68, 69, 70, 127, 128, 129}) {
      EXPECT_EQ(described(farlink::searchStubs(bytes, s.first_slot, s.offsets, chunk)), whole)
          << "read " << chunk << " bytes at a time";
    }
  }
}

}  // namespace

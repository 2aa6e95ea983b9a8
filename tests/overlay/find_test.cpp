// farlink --find, run end to end on EXEs built here byte by byte: each case
// compares the whole output, the status, an empty standard error, and the
// directory's files afterwards (the form never writes).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dos/dos_program.h"
#include "le16.h"
#include "posix_fixture.h"
#include "support/harness.h"

namespace {

using fixture::Overlay;
using harness::expectRun;
using harness::Files;
using Workspace = fixture::OverlayWorkspace;

// The eight header lines of `o`, the report without its listing.
std::string header(const Overlay& o) {
  const std::string all = fixture::reportAndListing(o);
  return all.substr(0, all.find("--- jump offsets:\n"));
}

// What a candidate of each kind assumes, as its line ends; `f` the overlay's
// first slot in hex.
const std::string AT_CHAIN = "; slot 0 where the relocated stubs begin";
const std::string AT_RUN = "; slot 0 where the run begins";
std::string firstAtChain(const std::string& f) {
  return "; slot 0x" + f + ", the overlay's first, where the relocated stubs begin";
}
std::string firstAtRun(const std::string& f) {
  return "; slot 0x" + f + ", the overlay's first, where the run begins";
}
const std::string TABLE_OFFSETS = "; the stubs already jump to the overlay's offsets";
// The warning where no candidate shown puts slot 0 where the stubs begin,
// candidate 1 being of a first-slot kind.
std::string warningAt(const std::string& f) {
  return "Warning: no candidate puts slot 0 where the stubs begin; candidate 1 is right only if "
         "the EXE's table begins at slot 0x" +
         f + "\n";
}

// An EXE image being built: filler bytes (0x90, never a stub), stubs placed
// with their targets, and optionally a DOS EXE header with relocations.
struct Exe {
  std::string bytes;
  explicit Exe(std::size_t size) : bytes(size, '\x90') {}
  Exe& stub(std::size_t at, std::uint16_t offset, std::uint16_t segment) {
    bytes[at] = '\xea';
    word(at + 1, offset);
    word(at + 3, segment);
    return *this;
  }
  // A 0xEA byte alone, its operand left as it is.
  Exe& opcode(std::size_t at) {
    bytes[at] = '\xea';
    return *this;
  }
  Exe& word(std::size_t at, std::uint16_t v) {
    bytes[at] = static_cast<char>(v & 0xff);
    bytes[at + 1] = static_cast<char>(v >> 8);
    return *this;
  }
  // The 28-byte header: signature, relocation count at 6, header paragraphs
  // at 8, relocation table offset at 0x18; everything else zero.
  Exe& mz(std::uint16_t paragraphs, std::uint16_t count, std::uint16_t table,
          const char* signature = "MZ") {
    bytes.replace(0, 28, std::string(28, '\0'));
    bytes[0] = signature[0];
    bytes[1] = signature[1];
    word(6, count);
    word(8, paragraphs);
    word(0x18, table);
    return *this;
  }
  // The relocation entry `k` of the table at `table`: (offset, segment).
  Exe& relocation(std::size_t table, std::size_t k, std::uint16_t offset, std::uint16_t segment) {
    word(table + 4 * k, offset);
    word(table + 4 * k + 2, segment);
    return *this;
  }
};

struct Case {
  const char* name;
  Overlay overlay;
  std::string exe;
  int status;
  std::string out;  // what follows the header lines
};

Overlay table(std::uint16_t first_slot, std::vector<std::uint16_t> offsets) {
  Overlay o;
  o.first_slot = first_slot;
  o.offsets = std::move(offsets);
  return o;
}

// The stubs of slots 0 to 5 at 0x100, each jumping to 0:0x10 * s, every
// segment word relocated; the image at 0x40. The relocation entries name the
// words through different segments.
Exe relocatedTable(std::size_t size, std::size_t slots) {
  Exe e(size);
  e.mz(4, static_cast<std::uint16_t>(slots), 0x1c);
  for (std::size_t s = 0; s < slots; ++s) {
    const std::size_t at = 0x100 + 5 * s;
    e.stub(at, static_cast<std::uint16_t>(0x10 * s), 0);
    const std::size_t image = at + 3 - 0x40;
    e.relocation(0x1c, s, static_cast<std::uint16_t>(image - 0x10 * (s % 2)),
                 static_cast<std::uint16_t>(s % 2));
  }
  return e;
}

std::vector<Case> cases() {
  std::vector<Case> v;

  // Slots 0 to 5 at 0x40, no header; the overlay's slots 2 and 3. Slot 0 at
  // the run's start comes first, the overlay's first slot there second.
  {
    Exe e(0x100);
    for (std::size_t s = 0; s < 6; ++s) e.opcode(0x40 + 5 * s);
    v.push_back({"kinds 1 and 3", table(2, {0x10, 0x1f4}), e.bytes, 0,
                 "Searching game.exe for the stubs of slots 0x2 to 0x3\n"
                 "No MZ header: offsets are file offsets, no relocations\n"
                 "Candidate 1: exe_offset 0x40: stubs at file 0x4a to 0x53, in a run of 6 from "
                 "file 0x40; 0 of 2 segments relocated; all jump to 9090:9090" +
                     AT_RUN +
                     "\n"
                     "Candidate 2: exe_offset 0x36: stubs at file 0x40 to 0x49, in a run of 6 from "
                     "file 0x40; 0 of 2 segments relocated; all jump to 9090:9090" +
                     firstAtRun("2") + "\n"});
  }
  // A relocated table of 4 and a longer decoy run without relocations: the
  // relocated one first, however long the decoy.
  {
    Exe e = relocatedTable(0x300, 4);
    for (std::size_t s = 0; s < 10; ++s) e.opcode(0x200 + 5 * s);
    v.push_back(
        {"kinds 0 and 2 before a decoy", table(1, {0x10, 0x1f4}), e.bytes, 0,
         "Searching game.exe for the stubs of slots 0x1 to 0x2\n"
         "Load image at file 0x40, 4 relocations\n"
         "Candidate 1: exe_offset 0x100 (image offset 0xc0): stubs at file 0x105 to "
         "0x10e, in a run of 4 from file 0x100; 2 of 2 segments relocated; 2 different "
         "targets" +
             AT_CHAIN +
             "\n"
             "Candidate 2: exe_offset 0xfb (image offset 0xbb): stubs at file 0x100 to 0x109, "
             "in a run of 4 from file 0x100; 2 of 2 segments relocated; 2 different targets" +
             firstAtChain("1") +
             "\n"
             "Candidate 3: exe_offset 0x200 (image offset 0x1c0): stubs at file 0x205 to "
             "0x20e, in a run of 10 from file 0x200; 0 of 2 segments relocated; all jump to "
             "9090:9090" +
             AT_RUN +
             "\n"
             "Candidate 4: exe_offset 0x1fb (image offset 0x1bb): stubs at file 0x200 to "
             "0x209, in a run of 10 from file 0x200; 0 of 2 segments relocated; all jump to "
             "9090:9090" +
             firstAtRun("1") + "\n"});
  }
  // A stray 0xEA byte just before slot 0 lengthens the run; slot 0 is still
  // where the relocated stubs begin.
  {
    Exe e = relocatedTable(0x200, 4);
    e.opcode(0xfb);
    v.push_back(
        {"stray byte before slot 0", table(1, {0x10, 0x1f4}), e.bytes, 0,
         "Searching game.exe for the stubs of slots 0x1 to 0x2\n"
         "Load image at file 0x40, 4 relocations\n"
         "Candidate 1: exe_offset 0x100 (image offset 0xc0): stubs at file 0x105 to "
         "0x10e, in a run of 5 from file 0xfb; 2 of 2 segments relocated; 2 different "
         "targets" +
             AT_CHAIN +
             "\n"
             "Candidate 2: exe_offset 0xfb (image offset 0xbb): stubs at file 0x100 to 0x109, "
             "in a run of 5 from file 0xfb; 2 of 2 segments relocated; 2 different targets" +
             AT_RUN +
             "\n"
             "Candidate 3: exe_offset 0xf6 (image offset 0xb6): stubs at file 0xfb to 0x104, "
             "in a run of 5 from file 0xfb; 1 of 2 segments relocated; 2 different targets" +
             firstAtRun("1") + "\n"});
  }
  // Patched before at the overlay's first stub (0x10a) instead of slot 0's:
  // slots 4 and 5 carry the table. The right offset still comes first.
  {
    Exe e = relocatedTable(0x200, 6);
    e.stub(0x114, 0x10, 0x1234).stub(0x119, 0x1f4, 0x1234);
    v.push_back(
        {"patched at the wrong offset", table(2, {0x10, 0x1f4}), e.bytes, 0,
         "Searching game.exe for the stubs of slots 0x2 to 0x3\n"
         "Load image at file 0x40, 6 relocations\n"
         "Candidate 1: exe_offset 0x100 (image offset 0xc0): stubs at file 0x10a to "
         "0x113, in a run of 6 from file 0x100; 2 of 2 segments relocated; 2 different "
         "targets" +
             AT_CHAIN +
             "\n"
             "Candidate 2: exe_offset 0xf6 (image offset 0xb6): stubs at file 0x100 to 0x109, "
             "in a run of 6 from file 0x100; 2 of 2 segments relocated; 2 different targets" +
             firstAtChain("2") +
             "\n"
             "Candidate 3: exe_offset 0x10a (image offset 0xca): stubs at file 0x114 to "
             "0x11d, in a run of 6 from file 0x100; 2 of 2 segments relocated; already "
             "patched for this table, segment 0x1234" +
             TABLE_OFFSETS + "\n"});
  }
  // The table's offsets in one segment, away from the run's start; the same
  // offsets in two segments are no match.
  {
    Exe e(0x80);
    for (std::size_t s = 0; s < 6; ++s) e.opcode(0x20 + 5 * s);
    e.stub(0x2a, 0x10, 0x1000).stub(0x2f, 0x1f4, 0x1000);
    e.stub(0x34, 0x10, 0x2000).stub(0x39, 0x1f4, 0x2001);
    v.push_back(
        {"kind 4", table(3, {0x10, 0x1f4}), e.bytes, 0,
         "Searching game.exe for the stubs of slots 0x3 to 0x4\n"
         "No MZ header: offsets are file offsets, no relocations\n"
         "Candidate 1: exe_offset 0x20: stubs at file 0x2f to 0x38, in a run of 6 from "
         "file 0x20; 0 of 2 segments relocated; 2 different targets" +
             AT_RUN +
             "\n"
             "Candidate 2: exe_offset 0x11: stubs at file 0x20 to 0x29, in a run of 6 from "
             "file 0x20; 0 of 2 segments relocated; all jump to 9090:9090" +
             firstAtRun("3") +
             "\n"
             "Candidate 3: exe_offset 0x1b: stubs at file 0x2a to 0x33, in a run of 6 from "
             "file 0x20; 0 of 2 segments relocated; already patched for this table, segment "
             "0x1000" +
             TABLE_OFFSETS + "\n"});
  }
  // A table whose start repeats (5, 5, 6) found in 5, 5, 5, 6.
  {
    Exe e(0x80);
    const std::uint16_t offsets[] = {5, 5, 5, 6, 7, 7};
    for (std::size_t s = 0; s < 6; ++s) e.stub(0x10 + 5 * s, offsets[s], 0x3000);
    v.push_back(
        {"kind 4, overlapping start", table(0, {5, 5, 6}), e.bytes, 0,
         "Searching game.exe for the stubs of slots 0x0 to 0x2\n"
         "No MZ header: offsets are file offsets, no relocations\n"
         "Candidate 1: exe_offset 0x10: stubs at file 0x10 to 0x1e, in a run of 6 from "
         "file 0x10; 0 of 3 segments relocated; all jump to 3000:5" +
             AT_RUN +
             "\n"
             "Candidate 2: exe_offset 0x15: stubs at file 0x15 to 0x23, in a run of 6 from "
             "file 0x10; 0 of 3 segments relocated; already patched for this table, segment "
             "0x3000" +
             TABLE_OFFSETS + "\n"});
  }
  // Two runs of 3 two bytes apart: each stub's operand holds an opcode of
  // the other's.
  {
    Exe e(0x40);
    for (std::size_t s = 0; s < 3; ++s) e.opcode(0x20 + 5 * s).opcode(0x22 + 5 * s);
    v.push_back({"overlapping runs", table(0, {1, 2, 3}), e.bytes, 0,
                 "Searching game.exe for the stubs of slots 0x0 to 0x2\n"
                 "No MZ header: offsets are file offsets, no relocations\n"
                 "Candidate 1: exe_offset 0x20: stubs at file 0x20 to 0x2e, in a run of 3 from "
                 "file 0x20; 0 of 3 segments relocated; all jump to 9090:ea90" +
                     AT_RUN +
                     "\n"
                     "Candidate 2: exe_offset 0x22: stubs at file 0x22 to 0x30, in a run of 3 from "
                     "file 0x22; 0 of 3 segments relocated; 2 different targets" +
                     AT_RUN + "\n"});
  }
  // The last 0xEA byte has 2 bytes after it: no stub, so a run of 3 and no
  // room for 4.
  {
    Exe e(0x32);
    for (std::size_t s = 0; s < 4; ++s) e.opcode(0x20 + 5 * s);
    v.push_back({"cut short, 3 fit", table(0, {1, 2, 3}), e.bytes, 0,
                 "Searching game.exe for the stubs of slots 0x0 to 0x2\n"
                 "No MZ header: offsets are file offsets, no relocations\n"
                 "Candidate 1: exe_offset 0x20: stubs at file 0x20 to 0x2e, in a run of 3 from "
                 "file 0x20; 0 of 3 segments relocated; all jump to 9090:9090" +
                     AT_RUN + "\n"});
    // The run that holds slots 0 to 2 is a near miss, cut by the EXE's end
    // whatever its byte there.
    v.push_back({"cut short, 4 do not", table(0, {1, 2, 3, 4}), e.bytes, 1,
                 "Searching game.exe for the stubs of slots 0x0 to 0x3\n"
                 "No MZ header: offsets are file offsets, no relocations\n"
                 "Near miss: exe_offset 0x20: its run of 3 stubs holds slots 0x0 to 0x2, then the "
                 "EXE's end leaves no room for a stub at file 0x2f\n"
                 "No stub table for slots 0x0 to 0x3 in game.exe\n"});
  }
  // The table's last stub ends at the file's last byte: its operand is
  // whole, so it is a stub.
  {
    Exe e(0x4a);
    e.stub(0x40, 0x10, 0x30).stub(0x45, 0x1f4, 0x30);
    v.push_back({"table at the very end", table(0, {0x10, 0x1f4}), e.bytes, 0,
                 "Searching game.exe for the stubs of slots 0x0 to 0x1\n"
                 "No MZ header: offsets are file offsets, no relocations\n"
                 "Candidate 1: exe_offset 0x40: stubs at file 0x40 to 0x49, in a run of 2 from "
                 "file 0x40; 0 of 2 segments relocated; already patched for this table, segment "
                 "0x30" +
                     AT_RUN + "\n"});
  }
  // Already patched means every offset of the table, not the last one alone.
  {
    Exe e(0x50);
    e.stub(0x40, 0x11, 0x30).stub(0x45, 0x1f4, 0x30);
    v.push_back({"first offset differs", table(0, {0x10, 0x1f4}), e.bytes, 0,
                 "Searching game.exe for the stubs of slots 0x0 to 0x1\n"
                 "No MZ header: offsets are file offsets, no relocations\n"
                 "Candidate 1: exe_offset 0x40: stubs at file 0x40 to 0x49, in a run of 2 from "
                 "file 0x40; 0 of 2 segments relocated; 2 different targets" +
                     AT_RUN + "\n"});
  }
  // Damaged headers. The relocation table at 0x78 holds 2 whole entries of
  // the 5 the header counts; both name stubs.
  for (const char* signature : {"MZ", "ZM"}) {
    Exe e(0x80);
    e.mz(2, 5, 0x78, signature);
    for (std::size_t s = 0; s < 3; ++s) e.opcode(0x30 + 5 * s);
    e.relocation(0x78, 0, 0x13, 0).relocation(0x78, 1, 0x08, 1);
    v.push_back({signature, table(0, {1, 2}), e.bytes, 0,
                 "Searching game.exe for the stubs of slots 0x0 to 0x1\n"
                 "Load image at file 0x20, 2 relocations\n"
                 "Candidate 1: exe_offset 0x30 (image offset 0x10): stubs at file 0x30 to 0x39, "
                 "in a run of 3 from file 0x30; 2 of 2 segments relocated; all jump to "
                 "9090:9090" +
                     AT_CHAIN + "\n"});
  }
  // The relocation table past the end of the file, and a load image that
  // begins past the stubs: no image offsets.
  {
    Exe e(0x80);
    e.mz(0x10, 3, 0x1000);
    for (std::size_t s = 0; s < 2; ++s) e.opcode(0x40 + 5 * s);
    v.push_back({"table past the end", table(0, {1, 2}), e.bytes, 0,
                 "Searching game.exe for the stubs of slots 0x0 to 0x1\n"
                 "Load image at file 0x100, 0 relocations\n"
                 "Candidate 1: exe_offset 0x40: stubs at file 0x40 to 0x49, in a run of 2 from "
                 "file 0x40; 0 of 2 segments relocated; all jump to 9090:9090" +
                     AT_RUN + "\n"});
  }
  // 27 bytes that begin with "MZ": too short for a header.
  {
    Exe e(27);
    e.bytes[0] = 'M';
    e.bytes[1] = 'Z';
    for (std::size_t s = 0; s < 4; ++s) e.opcode(3 + 5 * s);
    v.push_back({"short header", table(0, {1, 2, 3, 4}), e.bytes, 0,
                 "Searching game.exe for the stubs of slots 0x0 to 0x3\n"
                 "No MZ header: offsets are file offsets, no relocations\n"
                 "Candidate 1: exe_offset 0x3: stubs at file 0x3 to 0x16, in a run of 4 from "
                 "file 0x3; 0 of 4 segments relocated; all jump to 9090:9090" +
                     AT_RUN + "\n"});
  }
  // A one-slot table and 12 lone stubs, 8 bytes apart: 12 candidates, the
  // first 8 shown.
  {
    Exe e(0x100);
    for (std::size_t k = 0; k < 12; ++k) e.stub(0x10 + 8 * k, 0x10, static_cast<std::uint16_t>(k));
    std::string out =
        "Searching game.exe for the stubs of slots 0x1 to 0x1\n"
        "No MZ header: offsets are file offsets, no relocations\n";
    const char* lines[] = {
        "Candidate 1: exe_offset 0xb: stubs at file 0x10 to 0x14, in a run of 1 from file 0x10; "
        "0 of 1 segments relocated; already patched for this table, segment 0x0",
        "Candidate 2: exe_offset 0x13: stubs at file 0x18 to 0x1c, in a run of 1 from file "
        "0x18; 0 of 1 segments relocated; already patched for this table, segment 0x1",
        "Candidate 3: exe_offset 0x1b: stubs at file 0x20 to 0x24, in a run of 1 from file "
        "0x20; 0 of 1 segments relocated; already patched for this table, segment 0x2",
        "Candidate 4: exe_offset 0x23: stubs at file 0x28 to 0x2c, in a run of 1 from file "
        "0x28; 0 of 1 segments relocated; already patched for this table, segment 0x3",
        "Candidate 5: exe_offset 0x2b: stubs at file 0x30 to 0x34, in a run of 1 from file "
        "0x30; 0 of 1 segments relocated; already patched for this table, segment 0x4",
        "Candidate 6: exe_offset 0x33: stubs at file 0x38 to 0x3c, in a run of 1 from file "
        "0x38; 0 of 1 segments relocated; already patched for this table, segment 0x5",
        "Candidate 7: exe_offset 0x3b: stubs at file 0x40 to 0x44, in a run of 1 from file "
        "0x40; 0 of 1 segments relocated; already patched for this table, segment 0x6",
        "Candidate 8: exe_offset 0x43: stubs at file 0x48 to 0x4c, in a run of 1 from file "
        "0x48; 0 of 1 segments relocated; already patched for this table, segment 0x7",
    };
    for (const char* l : lines) out += l + firstAtRun("1") + "\n";
    // None puts slot 0 where a run begins: the runs are too short.
    out += "4 more candidates not shown\n" + warningAt("1");
    v.push_back({"more than 8", table(1, {0x10}), e.bytes, 0, out});
  }
  // A one-slot table at slot 2: a lone stub at 5 cannot be slot 2's, since
  // slot 0 would lie before the file.
  {
    Exe e(0x20);
    e.opcode(5);
    v.push_back({"exe_offset below 0", table(2, {0x10}), e.bytes, 1,
                 "Searching game.exe for the stubs of slots 0x2 to 0x2\n"
                 "No MZ header: offsets are file offsets, no relocations\n"
                 "No stub table for slots 0x2 to 0x2 in game.exe\n"});
  }
  // Shapes that make every position an event, past a buffer's worth of
  // bytes: once the 8 shown can no longer change, the rest is only counted.
  // Five 0xEA and five zero bytes over and over, a one-slot table of 0xeaea:
  // every 0xEA begins a run of 1 stub, each a candidate at slot 0 (the hits
  // on 0xeaea all lie where a run begins); 300000 in all.
  {
    std::string bytes;
    for (int i = 0; i < 60000; ++i) bytes += std::string(5, '\xea') + std::string(5, '\0');
    std::string out =
        "Searching game.exe for the stubs of slots 0x0 to 0x0\n"
        "No MZ header: offsets are file offsets, no relocations\n";
    const char* ends[] = {"already patched for this table, segment 0xeaea",
                          "already patched for this table, segment 0xea",
                          "already patched for this table, segment 0x0", "all jump to 0:ea",
                          "all jump to 0:0"};
    const unsigned at[] = {0, 1, 2, 3, 4, 10, 11, 12};
    for (int i = 0; i < 8; ++i) {
      const std::string x = fixture::hex(at[i]), y = fixture::hex(at[i] + 4);
      out += "Candidate " + std::to_string(i + 1) + ": exe_offset 0x" + x + ": stubs at file 0x" +
             x + " to 0x" + y + ", in a run of 1 from file 0x" + x + "; 0 of 1 segments " +
             "relocated; " + ends[at[i] % 10] + AT_RUN + "\n";
    }
    out += "299992 more candidates not shown\n";
    v.push_back({"runs of 1 stub, one slot", table(0, {0xeaea}), bytes, 0, out});
    // The same table at slot 2: each run a candidate at first_slot, whose
    // exe_offset lies 10 before it, but for the five runs before 10; no
    // run is long enough for slot 0's; 299995 in all.
    out =
        "Searching game.exe for the stubs of slots 0x2 to 0x2\n"
        "No MZ header: offsets are file offsets, no relocations\n";
    for (int i = 0; i < 8; ++i) {
      const unsigned start = at[i] + 10;
      const std::string x = fixture::hex(at[i]), from = fixture::hex(start);
      out += "Candidate " + std::to_string(i + 1) + ": exe_offset 0x" + x + ": stubs at file 0x" +
             from + " to 0x" + fixture::hex(start + 4) + ", in a run of 1 from file 0x" + from +
             "; 0 of 1 segments relocated; " + ends[start % 10] + firstAtRun("2") + "\n";
    }
    out += "299987 more candidates not shown\n" + warningAt("2");
    v.push_back({"runs of 1 stub, one slot at slot 2", table(2, {0xeaea}), bytes, 0, out});
  }
  // 600000 bytes of 0xEA and a table of 20 offsets of 0xeaea: every exe_offset
  // up to 600000 - 100 is one, at 0 to 4 where the runs begin, the rest
  // because the stubs jump to the table's offsets.
  {
    std::string out =
        "Searching game.exe for the stubs of slots 0x0 to 0x13\n"
        "No MZ header: offsets are file offsets, no relocations\n";
    for (unsigned i = 0; i < 8; ++i) {
      const unsigned run = i % 5;
      out += "Candidate " + std::to_string(i + 1) + ": exe_offset 0x" + fixture::hex(i) +
             ": stubs at file 0x" + fixture::hex(i) + " to 0x" + fixture::hex(i + 99) +
             ", in a run of " + (run == 0 ? "120000" : "119999") + " from file 0x" +
             fixture::hex(run) +
             "; 0 of 20 segments relocated; already patched for this table, segment 0xeaea" +
             (i < 5 ? AT_RUN : TABLE_OFFSETS) + "\n";
    }
    out += "599893 more candidates not shown\n";
    v.push_back({"nothing but 0xEA, 20 slots", table(0, std::vector<std::uint16_t>(20, 0xeaea)),
                 std::string(600000, '\xea'), 0, out});
  }
  // Two halves of 300000 0xEA bytes, 5 zero bytes between, and 20 offsets
  // of 0xeaea at slot 2: in each run every exe_offset whose stubs fit is a
  // candidate, once each, of the best kind: slot 0 where the run begins,
  // slot 2 there (in the second half only, where exe_offset is not below
  // 0), else the stubs' offsets; past the eighth shown the second half's are
  // only counted, its slot0_run ones among them. 59979 in the first half's
  // run from 0, 59978 in each of its other four, whose last stub's operand
  // reaches the zero bytes; 59981 and 4 times 59980 in the second half.
  {
    const std::string half(300000, '\xea');
    std::string out =
        "Searching game.exe for the stubs of slots 0x2 to 0x15\n"
        "No MZ header: offsets are file offsets, no relocations\n";
    const unsigned at[] = {0, 1, 2, 3, 4, 300005, 300006, 300007};
    for (unsigned i = 0; i < 8; ++i) {
      out += "Candidate " + std::to_string(i + 1) + ": exe_offset 0x" + fixture::hex(at[i]) +
             ": stubs at file 0x" + fixture::hex(at[i] + 10) + " to 0x" +
             fixture::hex(at[i] + 109) + ", in a run of " + (i < 6 ? "60000" : "59999") +
             " from file 0x" + fixture::hex(at[i]) +
             "; 0 of 20 segments relocated; already patched for this table, segment 0xeaea" +
             AT_RUN + "\n";
    }
    out += "599784 more candidates not shown\n";
    v.push_back({"two halves of 0xEA, 20 slots at slot 2",
                 table(2, std::vector<std::uint16_t>(20, 0xeaea)),
                 half + std::string(5, '\0') + half, 0, out});
  }
  // No 0xEA at all; an empty EXE.
  v.push_back({"no stubs", table(2, {0x10, 0x1f4}), std::string(0x40, '\x90'), 1,
               "Searching game.exe for the stubs of slots 0x2 to 0x3\n"
               "No MZ header: offsets are file offsets, no relocations\n"
               "No stub table for slots 0x2 to 0x3 in game.exe\n"});
  return v;
}

TEST(FarlinkFind, EachRule) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Workspace ws(c.overlay, c.exe);
    const Files before = ws.files();
    expectRun(ws.farlink({"--find", "game.exe"}), c.status, header(c.overlay) + c.out);
    EXPECT_EQ(ws.files(), before);
  }
}

// The header lines of the examples' overlay, for slots 2 to 7.
const std::string EXAMPLE_HEADER =
    "[0x0] description: 'EXAMPLE OVERLAY 1.0'\n"
    "[0x18] header_paragraphs = 20 / 0x200 bytes \n"
    "[0x1a] base_segment = 0x1000\n"
    "[0x1c] first_slot = 0x2\n"
    "[0x1e] size1 = 0x1a00\n"
    "[0x20] size2 = 0x240\n"
    "\ttotal size = 0x1c40\n"
    "[0x22] jump_count = 6\n";

// What each candidate assumes, the warning where none puts slot 0 where the
// stubs begin, and the near misses: the runs that hold the overlay's first
// slot but not its last. Mostly the examples' overlay (slots 2 to 7) against
// the examples' EXE (slots 0 to 9 from 0x1a2, every segment word relocated)
// as it is, damaged and cut short.
TEST(FarlinkFind, WhatEachCandidateAssumes) {
  const std::string ovl = harness::readFile(EXAMPLES_DIR "/game.ovl");
  const std::string exe = harness::readFile(EXAMPLES_DIR "/game.exe");
  const std::string searching =
      "Searching game.exe for the stubs of slots 0x2 to 0x7\n"
      "Load image at file 0x60, 10 relocations\n";
  struct Assumed {
    const char* name;
    std::string ovl;
    std::string exe;
    int status;
    std::string out;  // all of it
  };
  std::vector<Assumed> cases;
  cases.push_back(
      {"the examples", ovl, exe, 0,
       EXAMPLE_HEADER + searching +
           "Candidate 1: exe_offset 0x1a2 (image offset 0x142): stubs at file 0x1ac to 0x1c9, in "
           "a run of 10 from file 0x1a2; 6 of 6 segments relocated; all jump to 0:0; slot 0 where "
           "the relocated stubs begin\n"
           "Candidate 2: exe_offset 0x198 (image offset 0x138): stubs at file 0x1a2 to 0x1bf, in "
           "a run of 10 from file 0x1a2; 6 of 6 segments relocated; all jump to 0:0; slot 0x2, "
           "the overlay's first, where the relocated stubs begin\n"});
  // Slot 6's opcode gone: the one candidate puts slot 2 where the run
  // begins, and both pieces of the run are near misses, the longer first.
  std::string damaged = exe;
  damaged[0x1c0] = '\x90';
  cases.push_back(
      {"one stub damaged", ovl, damaged, 0,
       EXAMPLE_HEADER + searching +
           "Candidate 1: exe_offset 0x198 (image offset 0x138): stubs at file 0x1a2 to 0x1bf, in "
           "a run of 6 from file 0x1a2; 6 of 6 segments relocated; all jump to 0:0; slot 0x2, the "
           "overlay's first, where the relocated stubs begin\n"
           "Warning: no candidate puts slot 0 where the stubs begin; candidate 1 is right only if "
           "the EXE's table begins at slot 0x2\n"
           "Near miss: exe_offset 0x1a2 (image offset 0x142): its run of 6 stubs holds slots 0x2 "
           "to 0x5, then the byte at file 0x1c0 is 0x90, not 0xEA\n"
           "Near miss: exe_offset 0x1c5 (image offset 0x165): its run of 3 stubs holds slots 0x2 "
           "to 0x2, then the byte at file 0x1d4 is 0x90, not 0xEA\n"});
  // Patched before one slot off, at 1a7: slots 2 to 7 of that table are
  // slots 3 to 8 of the EXE's, jumping to the overlay's offsets in 0x200.
  Overlay examples = table(2, {0x10, 0x1f4, 0x388, 0x412, 0xa00, 0xc5e});
  cases.push_back(
      {"patched one slot off", ovl, fixture::patched(exe, examples, 0x1b1, 0x200), 0,
       EXAMPLE_HEADER + searching +
           "Candidate 1: exe_offset 0x1a2 (image offset 0x142): stubs at file 0x1ac to 0x1c9, in "
           "a run of 10 from file 0x1a2; 6 of 6 segments relocated; 6 different targets; slot 0 "
           "where the relocated stubs begin\n"
           "Candidate 2: exe_offset 0x198 (image offset 0x138): stubs at file 0x1a2 to 0x1bf, in "
           "a run of 10 from file 0x1a2; 6 of 6 segments relocated; 4 different targets; slot "
           "0x2, the overlay's first, where the relocated stubs begin\n"
           "Candidate 3: exe_offset 0x1a7 (image offset 0x147): stubs at file 0x1b1 to 0x1ce, in "
           "a run of 10 from file 0x1a2; 6 of 6 segments relocated; already patched for this "
           "table, segment 0x200; the stubs already jump to the overlay's offsets\n"});
  // Cut 2 bytes into slot 5's stub: no candidate at all, and the near miss
  // before the failure, which stays the last line.
  cases.push_back(
      {"cut by the EXE's end", ovl, exe.substr(0, 0x1bd), 1,
       EXAMPLE_HEADER + searching +
           "Near miss: exe_offset 0x1a2 (image offset 0x142): its run of 5 stubs holds slots 0x2 "
           "to 0x4, then the EXE's end leaves no room for a stub at file 0x1bb\n"
           "No stub table for slots 0x2 to 0x7 in game.exe\n"});
  // Another version of the program: an overlay for slots 0x12 to 0x16
  // against a table of 20 stubs, which the one candidate takes to begin at
  // slot 0x12.
  const Overlay later = table(0x12, {1, 2, 3, 4, 5});
  cases.push_back(
      {"a table of 20 for slots 0x12 to 0x16", later.bytes(), relocatedTable(0x200, 20).bytes, 0,
       header(later) +
           "Searching game.exe for the stubs of slots 0x12 to 0x16\n"
           "Load image at file 0x40, 20 relocations\n"
           "Candidate 1: exe_offset 0xa6 (image offset 0x66): stubs at file 0x100 to 0x118, in a "
           "run of 20 from file 0x100; 5 of 5 segments relocated; 5 different targets; slot 0x12, "
           "the overlay's first, where the relocated stubs begin\n"
           "Warning: no candidate puts slot 0 where the stubs begin; candidate 1 is right only if "
           "the EXE's table begins at slot 0x12\n"
           "Near miss: exe_offset 0x100 (image offset 0xc0): its run of 20 stubs holds slots 0x12 "
           "to 0x13, then the byte at file 0x164 is 0x90, not 0xEA\n"});
  // A relocated run of 6, a near miss, ranks first; an unrelocated run of 9
  // holds every slot from its start, so a slot-0 candidate is shown: no
  // warning, no near miss.
  {
    Exe e = relocatedTable(0x300, 6);
    for (std::size_t s = 0; s < 9; ++s) e.opcode(0x200 + 5 * s);
    cases.push_back(
        {"a slot-0 candidate below a near miss", ovl, e.bytes, 0,
         EXAMPLE_HEADER +
             "Searching game.exe for the stubs of slots 0x2 to 0x7\n"
             "Load image at file 0x40, 6 relocations\n"
             "Candidate 1: exe_offset 0xf6 (image offset 0xb6): stubs at file 0x100 to 0x11d, in "
             "a run of 6 from file 0x100; 6 of 6 segments relocated; 6 different targets; slot "
             "0x2, the overlay's first, where the relocated stubs begin\n"
             "Candidate 2: exe_offset 0x200 (image offset 0x1c0): stubs at file 0x20a to 0x227, "
             "in a run of 9 from file 0x200; 0 of 6 segments relocated; all jump to 9090:9090; "
             "slot 0 where the run begins\n"
             "Candidate 3: exe_offset 0x1f6 (image offset 0x1b6): stubs at file 0x200 to 0x21d, "
             "in a run of 9 from file 0x200; 0 of 6 segments relocated; all jump to 9090:9090; "
             "slot 0x2, the overlay's first, where the run begins\n"});
  }
  for (const Assumed& c : cases) {
    SCOPED_TRACE(c.name);
    harness::Workspace ws({{"game.ovl", c.ovl}, {"game.exe", c.exe}});
    const Files before = ws.files();
    expectRun(ws.farlink({"-f", "game.ovl", "game.exe"}), c.status, c.out);
    EXPECT_EQ(ws.files(), before);
  }
}

// The program of the DOSBox test: slots 0 to 6 at image 0x100, every stub's
// segment word relocated, an overlay for slots 2 to 5.
TEST(FarlinkFind, DosProgram) {
  harness::Workspace ws({{"game.exe", dos::exe()}, {"game.ovl", dos::overlay()}});
  expectRun(ws.farlink({"-f", "game.ovl", "game.exe"}), 0,
            "[0x0] description: 'DOSBOX TEST OVERLAY'\n"
            "[0x18] header_paragraphs = 2 / 0x20 bytes \n"
            "[0x1a] base_segment = 0x200\n"
            "[0x1c] first_slot = 0x2\n"
            "[0x1e] size1 = 0x1000\n"
            "[0x20] size2 = 0x0\n"
            "\ttotal size = 0x1000\n"
            "[0x22] jump_count = 4\n"
            "Searching game.exe for the stubs of slots 0x2 to 0x5\n"
            "Load image at file 0x60, 14 relocations\n"
            "Candidate 1: exe_offset 0x160 (image offset 0x100): stubs at file 0x16a to 0x17d, "
            "in a run of 7 from file 0x160; 4 of 4 segments relocated; 4 different targets" +
                AT_CHAIN +
                "\n"
                "Candidate 2: exe_offset 0x156 (image offset 0xf6): stubs at file 0x160 to 0x173, "
                "in a run of 7 from file 0x160; 4 of 4 segments relocated; 4 different targets" +
                firstAtChain("2") + "\n");
}

// The EXE's path is used verbatim, options stand anywhere, --dry-run changes
// nothing, and standard input or a pipe works for the EXE, standard input
// for either file (not both).
TEST(FarlinkFind, PathsAndStandardInput) {
  Exe e(0x100);
  for (std::size_t s = 0; s < 4; ++s) e.opcode(0x40 + 5 * s);
  const Overlay o = table(2, {0x10, 0x1f4});
  const std::string found =
      "No MZ header: offsets are file offsets, no relocations\n"
      "Candidate 1: exe_offset 0x40: stubs at file 0x4a to 0x53, in a run of 4 from file 0x40; "
      "0 of 2 segments relocated; all jump to 9090:9090" +
      AT_RUN +
      "\n"
      "Candidate 2: exe_offset 0x36: stubs at file 0x40 to 0x49, in a run of 4 from file 0x40; "
      "0 of 2 segments relocated; all jump to 9090:9090" +
      firstAtRun("2") + "\n";
  const std::string searching = "Searching sub/a,1a2,f000 for the stubs of slots 0x2 to 0x3\n";
  Workspace ws(o);
  std::filesystem::create_directory(ws.dir / "sub");
  ws.write("sub/a,1a2,f000", e.bytes);
  ws.write("game.exe", e.bytes);
  const Files before = ws.files();
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--find", "sub/a,1a2,f000"},
                                               {"sub/a,1a2,f000", "-f"},
                                               {"-nf", "sub/a,1a2,f000"},
                                               {"-f", "--", "sub/a,1a2,f000"}}) {
    expectRun(ws.farlink(args), 0, header(o) + searching + found);
  }
  expectRun(ws.shell("\"$FARLINK\" -f game.ovl - <game.exe"), 0,
            header(o) + "Searching - for the stubs of slots 0x2 to 0x3\n" + found);
  expectRun(ws.shell("cat game.exe | \"$FARLINK\" --find game.ovl -"), 0,
            header(o) + "Searching - for the stubs of slots 0x2 to 0x3\n" + found);
  expectRun(ws.shell("mkfifo pipe && { cat game.exe >pipe & } && \"$FARLINK\" -f game.ovl pipe; "
                     "s=$?; wait; rm pipe; exit $s"),
            0, header(o) + "Searching pipe for the stubs of slots 0x2 to 0x3\n" + found);
  expectRun(ws.shell("\"$FARLINK\" -f - game.exe <game.ovl"), 0,
            header(o) + "Searching game.exe for the stubs of slots 0x2 to 0x3\n" + found);
  expectRun(ws.shell("\"$FARLINK\" -f - - <game.ovl"), 1,
            header(o) + "Unable to open EXE file -\n");
  EXPECT_EQ(ws.files(), before);
  // A line feed in the path is shown as an escape: the line stays one.
  ws.write("two\nlines", e.bytes);
  expectRun(ws.farlink({"-f", "two\nlines"}), 0,
            header(o) + "Searching two\\x0alines for the stubs of slots 0x2 to 0x3\n" + found);
}

// Every failure line of the form, and what is printed before it.
TEST(FarlinkFind, Failures) {
  const Overlay o = table(2, {0x10, 0x1f4});
  Overlay empty = o;
  empty.offsets.clear();
  Workspace ws(o);
  ws.write("empty.ovl", empty.bytes());
  ws.write("short.ovl", o.bytes().substr(0, 0x46));
  ws.write("game.exe", std::string(0x40, '\x90'));
  std::filesystem::create_directory(ws.dir / "dir");
  ws.write("big.exe", "");
  std::filesystem::resize_file(ws.dir / "big.exe", (std::uintmax_t{64} << 20) + 1);
  // A wrong count of operands names --find's own two.
  const std::string syntax =
      std::string("Syntax: ") + FARLINK_BIN + " --find overlay_file exe_file\n";
  const Files before = ws.files();
  struct Failing {
    std::vector<std::string> args;
    std::string out;
  } failing[] = {
      {{"-f", "game.ovl"}, syntax},
      {{"-f", "game.ovl", "game.exe", "x"}, syntax},
      {{"-f"}, syntax},
      {{"-fb", "game.ovl", "game.exe"}, "Option --backup applies to the patch form only\n"},
      {{"-f", "--backup", "game.ovl", "game.exe"},
       "Option --backup applies to the patch form only\n"},
      {{"-f", "missing.ovl", "game.exe"}, "Unable to open OVL file missing.ovl\n"},
      {{"-f", "short.ovl", "game.exe"},
       header(o) + "OVL file too short for its jump table: short.ovl\n"},
      {{"-f", "empty.ovl", "missing.exe"},
       header(empty) + "Jump table is empty: no stubs to find\n"},
      {{"-f", "game.ovl", "missing.exe"}, header(o) + "Unable to open EXE file missing.exe\n"},
      {{"-f", "game.ovl", "dir"}, header(o) + "Unable to open EXE file dir\n"},
      {{"-f", "game.ovl", ""}, header(o) + "Unable to open EXE file \n"},
      {{"-f", "game.ovl", "big.exe"}, header(o) + "EXE file too large to search: big.exe\n"},
      {{"-f", "game.ovl", "game.exe"},
       header(o) + "Searching game.exe for the stubs of slots 0x2 to 0x3\n"
                   "No MZ header: offsets are file offsets, no relocations\n"
                   "No stub table for slots 0x2 to 0x3 in game.exe\n"},
  };
  for (const Failing& f : failing) {
    SCOPED_TRACE(f.args.back());
    expectRun(harness::run(ws.dir.path(), FARLINK_BIN, f.args), 1, f.out);
  }
  EXPECT_EQ(ws.files(), before);
}

// The largest EXE searched is 64 MiB, from a file or a pipe; a byte more is
// refused either way.
TEST(FarlinkFind, SizeLimit) {
  const Overlay o = table(2, {0x10, 0x1f4});
  Workspace ws(o);
  ws.write("max.exe", "");
  std::filesystem::resize_file(ws.dir / "max.exe", std::uintmax_t{64} << 20);
  const std::string none =
      "No MZ header: offsets are file offsets, no relocations\n"
      "No stub table for slots 0x2 to 0x3 in ";
  expectRun(
      ws.farlink({"-f", "max.exe"}), 1,
      header(o) + "Searching max.exe for the stubs of slots 0x2 to 0x3\n" + none + "max.exe\n");
  expectRun(ws.shell("head -c 67108864 /dev/zero | \"$FARLINK\" -f game.ovl -"), 1,
            header(o) + "Searching - for the stubs of slots 0x2 to 0x3\n" + none + "-\n");
  expectRun(ws.shell("head -c 67108865 /dev/zero | \"$FARLINK\" -f game.ovl -"), 1,
            header(o) + "EXE file too large to search: -\n");
  // A regular file says its size: one too large is refused unread.
  REQUIRE_TOOL("/usr/bin/strace");
  ws.write("big.exe", "");
  std::filesystem::resize_file(ws.dir / "big.exe", (std::uintmax_t{64} << 20) + 1);
  expectRun(ws.strace({"-o", "trace", "-P", (ws.dir / "big.exe").string(), FARLINK_BIN, "game.ovl",
                       "-f", "big.exe"}),
            1, header(o) + "EXE file too large to search: big.exe\n");
  const std::string trace = ws.read("trace");
  EXPECT_NE(trace.find("st_size=67108865"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("read("), std::string::npos) << trace;
}

// A read error on the EXE is an unreadable EXE, on standard input or a
// regular file, at its first read or at the one that finds its end; the
// fault is injected by strace on that file alone.
TEST(FarlinkFind, ReadErrorIsUnreadable) {
  REQUIRE_TOOL("/usr/bin/strace");
  const Overlay o = table(2, {0x10, 0x1f4});
  Workspace ws(o, std::string(0x40, '\xea'));
  const std::string exe = (ws.dir / "game.exe").string();
  for (const char* when : {"1", "2"}) {
    SCOPED_TRACE(when);
    const std::string inject = std::string("inject=read:error=EIO:when=") + when;
    expectRun(ws.shell(harness::EXEC_STRACE + " -o /dev/null -P " + exe + " -e " + inject +
                       " \"$FARLINK\" -f game.ovl - <game.exe"),
              1, header(o) + "Unable to open EXE file -\n");
    expectRun(ws.strace({"-o", "/dev/null", "-P", exe, "-e", inject, FARLINK_BIN, "-f", "game.ovl",
                         "game.exe"}),
              1, header(o) + "Unable to open EXE file game.exe\n");
  }
}

// An EXE that another process cuts short while the search reads it is
// searched as far as it then goes, with the usual lines: the bytes are read
// into memory, so no page of the file can vanish under the search (as one
// of a mapping does, with SIGBUS). strace holds the run just after the EXE's
// size was learnt, at the exit of its fstat, while the test cuts the EXE from
// 64 KiB to its first 4 KiB; the candidate beyond 4 KiB is gone from the
// output, which shows the cut came in between.
TEST(FarlinkFind, ExeCutShortWhileReadIsSearchedAsFarAsItGoes) {
  REQUIRE_TOOL("/usr/bin/strace");
  const Overlay o = table(2, {0x10, 0x1f4});
  Exe e(0x10000);
  e.stub(0x100, 0x10, 0x20).stub(0x105, 0x1f4, 0x20);
  e.stub(0x9000, 0x10, 0x30).stub(0x9005, 0x1f4, 0x30);
  Workspace ws(o, e.bytes);
  const std::string searching =
      "Searching game.exe for the stubs of slots 0x2 to 0x3\n"
      "No MZ header: offsets are file offsets, no relocations\n";
  const std::string first =
      "Candidate 1: exe_offset 0xf6: stubs at file 0x100 to 0x109, in a run of 2 from file "
      "0x100; 0 of 2 segments relocated; already patched for this table, segment 0x20" +
      firstAtRun("2") + "\n";
  // Whole, the EXE holds both tables.
  expectRun(ws.farlink({"-f", "game.exe"}), 0,
            header(o) + searching + first +
                "Candidate 2: exe_offset 0x8ff6: stubs at file 0x9000 to 0x9009, in a run of 2 "
                "from file 0x9000; 0 of 2 segments relocated; already patched for this table, "
                "segment 0x30" +
                firstAtRun("2") + "\n" + warningAt("2"));

  const std::string exe = (ws.dir / "game.exe").string();
  harness::Child run(
      ws.dir.path(), "/bin/bash",
      {"-c", harness::EXEC_STRACE + " -o trace -P " + exe +
                 " -e trace=%fstat,read -e inject=%fstat:delay_exit=2000000:when=1 " + FARLINK_BIN +
                 " game.ovl -f game.exe"});
  // strace writes the fstat's line, marked DELAYED, as the hold begins.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool held = false;
  while (!held && std::chrono::steady_clock::now() < give_up) {
    held = std::filesystem::exists(ws.dir / "trace") &&
           harness::readFile(ws.dir / "trace").find("(DELAYED)") != std::string::npos;
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(held) << "the run was never held at the EXE's fstat";
  std::filesystem::resize_file(ws.dir / "game.exe", 0x1000);
  expectRun(run.finish(), 0, header(o) + searching + first + warningAt("2"));
  // It was told 64 KiB and read 4 KiB.
  const std::string trace = harness::readFile(ws.dir / "trace");
  EXPECT_NE(trace.find("st_size=65536"), std::string::npos) << trace;
  EXPECT_NE(trace.find(") = 4096\n"), std::string::npos) << trace;
}

// The EXE is read through a buffer of a fixed size, so memory does not grow
// with it: 48 MiB are searched in 16 MiB of address space. Without even the
// buffer the run ends with the line of every allocation that fails, status 1.
TEST(FarlinkFind, MemoryDoesNotGrowWithTheExe) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
  const Overlay o = table(2, {0x10, 0x1f4});
  Workspace ws(o);
  ws.write("game.exe", "");
  std::filesystem::resize_file(ws.dir / "game.exe", 48 << 20);
  const std::string none =
      "No MZ header: offsets are file offsets, no relocations\n"
      "No stub table for slots 0x2 to 0x3 in ";
  for (const char* exe : {"game.exe", "- <game.exe", "- < <(cat game.exe)"}) {
    SCOPED_TRACE(exe);
    const std::string name = exe[0] == '-' ? "-" : exe;
    expectRun(ws.shell(std::string("ulimit -v 16384; exec \"$FARLINK\" -f game.ovl ") + exe), 1,
              header(o) + "Searching " + name + " for the stubs of slots 0x2 to 0x3\n" + none +
                  name + "\n");
    expectRun(ws.shell(std::string("ulimit -v 4096; exec \"$FARLINK\" -f game.ovl ") + exe), 1,
              header(o) + "Out of memory\n");
  }
}

// The form takes no lock: an EXE that another holds locked is searched at
// once.
TEST(FarlinkFind, TakesNoLock) {
  const Overlay o = table(0, {0x10});
  Exe e(0x10);
  e.stub(0, 0x10, 0x20);
  Workspace ws(o, e.bytes);
  expectRun(ws.shell("exec 9<game.exe; flock -x 9; timeout 10 \"$FARLINK\" -f game.ovl game.exe"),
            0,
            header(o) +
                "Searching game.exe for the stubs of slots 0x0 to 0x0\n"
                "No MZ header: offsets are file offsets, no relocations\n"
                "Candidate 1: exe_offset 0x0: stubs at file 0x0 to 0x4, in a run of 1 from file "
                "0x0; 0 of 1 segments relocated; already patched for this table, segment 0x20" +
                AT_RUN + "\n");
}

}  // namespace

// Patching the EXE's far-jump stubs, run end to end; every run compares the
// whole output and the EXE's bytes afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "file.h"
#include "fixture.h"
#include "support/harness.h"

namespace {

using fixture::LISTING;
using fixture::makeExe;
using fixture::Overlay;
using fixture::PROGRESS;
using fixture::REPORT;
using fixture::REPORT_EMPTY;
using fixture::START;
using harness::expectRun;
using harness::TempDir;
using Workspace = fixture::OverlayWorkspace;

TEST(FarlinkPatch, PatchesEveryStubAndNothingElse) {
  const std::string before = makeExe(0x200, START, 2);
  Workspace ws(Overlay{}, before);
  expectRun(ws.farlink({"game.exe,1a2,f000"}), 0,
            REPORT + LISTING + PROGRESS +
                "Patching slot 0x2 jump location of f000:10 at exe offset 0x1ad\n"
                "Patching slot 0x3 jump location of f000:1f4 at exe offset 0x1b2\n");
  std::string expected = before;
  expected.replace(START + 1, 4, "\x10\x00\x00\xf0", 4);
  expected.replace(START + 6, 4, "\xf4\x01\x00\xf0", 4);
  EXPECT_EQ(ws.exe(), expected);

  // A second identical run changes nothing more.
  EXPECT_EQ(ws.farlink({"game.exe,1a2,f000"}).status, 0);
  EXPECT_EQ(ws.exe(), expected);
  EXPECT_EQ(ws.files().size(), 2u);
}

TEST(FarlinkPatch, EmptyTableOpensAndLeavesTheExe) {
  Overlay o;
  o.offsets = {};
  const std::string before = makeExe(START, START, 0);  // exactly start bytes
  Workspace ws(o, before);
  expectRun(
      ws.farlink({"game.exe,1a2,ffff"}), 0,
      REPORT_EMPTY + "Patching file game.exe at offset 0x1ac, table len = 0x0 - end at 0x1ac\n");
  EXPECT_EQ(ws.exe(), before);
}

TEST(FarlinkPatch, ExeExactlyEndBytesLongAndOneShort) {
  const std::string exact = makeExe(0x1b6, START, 2);
  Workspace ws(Overlay{}, exact);
  expectRun(ws.farlink({"game.exe,1a2,ffff"}), 0,
            REPORT + LISTING + PROGRESS +
                "Patching slot 0x2 jump location of ffff:10 at exe offset 0x1ad\n"
                "Patching slot 0x3 jump location of ffff:1f4 at exe offset 0x1b2\n");
  EXPECT_EQ(ws.exe().substr(START), std::string("\xea\x10\x00\xff\xff\xea\xf4\x01\xff\xff", 10));

  const std::string shorter = makeExe(0x1b5, START, 2);
  Workspace ws2(Overlay{}, shorter);
  expectRun(ws2.farlink({"game.exe,1a2,ffff"}), 1,
            REPORT + LISTING + PROGRESS + "File size 1b5 too small for patching up to 0x1b6\n");
  EXPECT_EQ(ws2.exe(), shorter);
}

// The size in the too-small line has no "0x" and prints in hex all the same,
// also after an empty listing, whose last number (jump_count) is decimal: the
// progress line's numbers come between, and they are hex.
TEST(FarlinkPatch, TooSmallSizeIsHexAfterAnEmptyListing) {
  Overlay o;
  o.offsets = {};
  const std::string exe = makeExe(0x10, 0, 0);
  Workspace ws(o, exe);
  expectRun(ws.farlink({"game.exe,20,f000"}), 1,
            REPORT_EMPTY +
                "Patching file game.exe at offset 0x2a, table len = 0x0 - end at 0x2a\n"
                "File size 10 too small for patching up to 0x2a\n");
  EXPECT_EQ(ws.exe(), exe);
}

// Every failure prints its one line after the report and listing and leaves
// the EXE byte for byte as it was.
TEST(FarlinkPatch, FailuresLeaveTheExeUnchanged) {
  struct Case {
    std::string op;
    std::string tail;  // what follows the listing
  } cases[] = {
      {"game.exe,1a2,10000", "Patch segment value out of uint16 range: 0x10000\n"},
      {"game.exe,x1a2,f000", "Invalid hex value: x1a2\n"},
      {"game.exe,1a2,x", "Invalid hex value: x\n"},
      {"game.exe,x1a2,10000", "Invalid hex value: x1a2\n"},  // offset read first
      {"game.exe,1a2,10000000000000000", "Invalid hex value: 10000000000000000\n"},
      {"game.exe,10000000000000000,f000", "Invalid hex value: 10000000000000000\n"},
      // (first_slot + jump_count) * 5 = 20: 2^64 - 1 - 20 still fits, one more does not
      {"game.exe,ffffffffffffffec,f000", "Patch offset out of range: 0xffffffffffffffec\n"},
      {"game.exe,ffffffffffffffeb,f000",
       "Patching file game.exe at offset 0xfffffffffffffff5, table len = 0xa - end at "
       "0xffffffffffffffff\nFile size 200 too small for patching up to 0xffffffffffffffff\n"},
      {"game.exe,ffffffffffffffeb,10000", "Patch segment value out of uint16 range: 0x10000\n"},
      {"missing.exe,1a2,f000",
       "Patching file missing.exe at offset 0x1ac, table len = 0xa - end at 0x1b6\n"
       "Unable to open file for patching: missing.exe\n"},
      {"game.exe,1a3,f000",
       "Patching file game.exe at offset 0x1ad, table len = 0xa - end at "
       "0x1b7\nUnexpected opcode: 0xec at offset 0x1ad\n"},
  };
  const std::string before = makeExe(0x200, START, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    Workspace ws(Overlay{}, before);
    expectRun(ws.farlink({c.op}), 1, REPORT + LISTING + c.tail);
    EXPECT_EQ(ws.exe(), before);
    EXPECT_EQ(ws.files().size(), 2u);
  }
}

TEST(FarlinkPatch, BadOpcodeAnywhereLeavesTheExeUnchanged) {
  Overlay o;
  o.first_slot = 0;
  o.offsets = {0x100, 0x200, 0x300, 0x400, 0x500};
  // The table at exe_offset 0xf6 + 0 starts 0xa before 0x100, so the third
  // stub lies at 0x100: its operand would be at 0x101.
  const struct {
    std::size_t bad;      // the stub with a near JMP
    std::string_view at;  // its position in hex
  } cases[] = {{0, "f6"}, {2, "100"}, {4, "10a"}};
  for (const auto& [bad, at] : cases) {
    SCOPED_TRACE(bad);
    std::string before = makeExe(0x200, 0xf6, 5);
    before[0xf6 + 5 * bad] = static_cast<char>(0xe9);  // a near JMP
    Workspace ws(o, before);
    const auto r = ws.farlink({"game.exe,f6,2a0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    const std::string tail =
        "Patching file game.exe at offset 0xf6, table len = 0x19 - end at 0x10f\n"
        "Unexpected opcode: 0xe9 at offset 0x" +
        std::string(at) + "\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(ws.exe(), before);
  }
  // With all five stubs sound, the third one's operand lands at 0x101.
  Workspace ws(o, makeExe(0x200, 0xf6, 5));
  const auto r = ws.farlink({"game.exe,f6,2a0"});
  EXPECT_NE(r.out.find("Patching slot 0x2 jump location of 2a0:300 at exe offset 0x101\n"),
            std::string::npos);
  EXPECT_EQ(ws.exe().substr(0x100, 5), std::string("\xea\x00\x03\xa0\x02", 5));
}

TEST(FarlinkPatch, ExeThatIsADirectory) {
  Overlay o;
  o.first_slot = 0;
  o.offsets = {};  // end 0: any size passes, and the open must refuse it
  TempDir dir;
  harness::writeFile(dir / "game.ovl", o.bytes());
  harness::fs::create_directory(dir / "sub.exe");
  const auto r = harness::farlink(dir.path(), {"game.ovl", "sub.exe,0,0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  const std::string tail =
      "Patching file sub.exe at offset 0x0, table len = 0x0 - end at 0x0\n"
      "Error opening file for patching: sub.exe\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

TEST(FarlinkPatch, SizesPast2GiBAreReportedWhole) {
  TempDir dir;
  const auto path = dir / "big.exe";
  harness::writeFile(path, "");
  harness::fs::resize_file(path, std::uint64_t{1} << 31);  // sparse
  harness::writeFile(dir / "game.ovl", Overlay{}.bytes());
  const auto r = harness::farlink(dir.path(), {"game.ovl", "big.exe,80000000,f000"});
  expectRun(r, 1,
            REPORT + LISTING +
                "Patching file big.exe at offset 0x8000000a, table len = 0xa - end at 0x80000014\n"
                "File size 80000000 too small for patching up to 0x80000014\n");
}

TEST(FarlinkPatch, LongFileNameIsRefusedNotCrashed) {
  const std::string name(harness::LONG_ARGUMENT, 'a');
  Workspace ws;
  expectRun(ws.farlink({name + ",1a2,f000"}), 1,
            REPORT + LISTING + "Patching file " + name +
                " at offset 0x1ac, table len = 0xa - end at 0x1b6\n"
                "Unable to open file for patching: " +
                name + "\n");
}

}  // namespace

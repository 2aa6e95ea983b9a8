// farlink's command line, overlay reading and report, run end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixture.h"
#include "le16.h"
#include "support/harness.h"

namespace {

using fixture::LISTING;
using fixture::Overlay;
using fixture::REPORT;
using fixture::REPORT_EMPTY;
using harness::expectRun;
using harness::TempDir;

// Runs farlink on `ovl` saved as game.ovl in a fresh directory.
harness::Result report(const Overlay& ovl, const std::vector<std::string>& more = {}) {
  TempDir dir;
  harness::writeFile(dir / "game.ovl", ovl.bytes());
  std::vector<std::string> args{"game.ovl"};
  args.insert(args.end(), more.begin(), more.end());
  auto r = harness::farlink(dir.path(), args);
  EXPECT_EQ(harness::snapshot(dir.path()).size(), 1u) << "only the overlay is there";
  return r;
}

TEST(FarlinkReport, OneOperandPrintsReportListingAndSummary) {
  expectRun(report(Overlay{}), 0,
            REPORT + LISTING + "Lowest offset 0x10, highest 0x1f4\nJump offsets end at 0x28\n");
}

TEST(FarlinkReport, WrongOperandCountPrintsSyntaxWithProgramName) {
  TempDir dir;
  harness::writeFile(dir / "game.ovl", Overlay{}.bytes());
  const std::string tail = " overlay_file [exe_to_patch,exe_offset,segment_value]\n";
  for (const auto& args :
       std::vector<std::vector<std::string>>{{}, {"game.ovl", "game.exe,1a2,f000", "extra"}}) {
    expectRun(harness::run(dir.path(), FARLINK_BIN, args, "./farlink"), 1,
              "Syntax: ./farlink" + tail);
  }
  expectRun(harness::farlink(dir.path(), {}), 1, std::string("Syntax: ") + FARLINK_BIN + tail);
}

TEST(FarlinkReport, OverlayThatCannotBeOpenedOrRead) {
  TempDir dir;
  harness::fs::create_directory(dir / "adir");
  expectRun(harness::farlink(dir.path(), {"missing.ovl"}), 1,
            "Unable to open OVL file missing.ovl\n");
  expectRun(harness::farlink(dir.path(), {""}), 1, "Unable to open OVL file \n");
  expectRun(harness::farlink(dir.path(), {"adir", "game.exe,1a2,f000"}), 1,
            "Unable to open OVL file adir\n");
}

TEST(FarlinkReport, FileTooShortForItsHeaders) {
  const std::string full = Overlay{}.bytes();  // overlay header at 0x20..0x43
  Overlay far;
  far.paragraphs = 0x100;  // overlay header at 0x1000, beyond the end
  for (const std::string& bytes : {std::string(), full.substr(0, 27), full.substr(0, 0x20),
                                   full.substr(0, 0x20 + 35), far.bytes().substr(0, 0x40)}) {
    TempDir dir;
    harness::writeFile(dir / "game.ovl", bytes);
    expectRun(harness::farlink(dir.path(), {"game.ovl"}), 1,
              "OVL file too short for its header: game.ovl\n");
  }
}

TEST(FarlinkReport, FileTooShortForItsJumpTable) {
  TempDir dir;
  const std::string full = Overlay{}.bytes();
  harness::writeFile(dir / "game.ovl", full.substr(0, full.size() - 1));
  expectRun(harness::farlink(dir.path(), {"game.ovl", "game.exe,1a2,f000"}), 1,
            REPORT + "OVL file too short for its jump table: game.ovl\n");
  // The header ending exactly at the end of the file is enough for no table.
  Overlay empty;
  empty.offsets = {};
  harness::writeFile(dir / "game.ovl", empty.bytes());
  EXPECT_EQ(harness::farlink(dir.path(), {"game.ovl"}).status, 0);
}

TEST(FarlinkReport, EmptyJumpTableSummary) {
  Overlay o;
  o.offsets = {};
  expectRun(report(o), 0, REPORT_EMPTY + "Jump table is empty\nJump offsets end at 0x24\n");
}

TEST(FarlinkReport, HeaderNumbersKeepTheirBases) {
  Overlay o;
  o.header_paragraphs = 0xffff;
  o.base_segment = 0;
  o.first_slot = 0xffff;  // slot numbers go on past 16 bits
  o.size1 = 0xffff;
  o.size2 = 1;
  o.offsets = {0x300, 0x100};
  o.jump_count = 11;  // printed in decimal, though the base was hex
  o.offsets.resize(11, 0xabcd);
  o.offsets[10] = 0x200;
  std::string listing = "--- jump offsets:\n";
  const char* lines[] = {
      "[0x24]: slot 0xffff, offset 0x300",   "[0x26]: slot 0x10000, offset 0x100",
      "[0x28]: slot 0x10001, offset 0xabcd", "[0x2a]: slot 0x10002, offset 0xabcd",
      "[0x2c]: slot 0x10003, offset 0xabcd", "[0x2e]: slot 0x10004, offset 0xabcd",
      "[0x30]: slot 0x10005, offset 0xabcd", "[0x32]: slot 0x10006, offset 0xabcd",
      "[0x34]: slot 0x10007, offset 0xabcd", "[0x36]: slot 0x10008, offset 0xabcd",
      "[0x38]: slot 0x10009, offset 0x200"};
  for (const char* l : lines) listing += std::string(l) + "\n";
  expectRun(report(o), 0,
            "[0x0] description: 'TEST'\n"
            "[0x18] header_paragraphs = ffff / 0xffff0 bytes \n"
            "[0x1a] base_segment = 0x0\n"
            "[0x1c] first_slot = 0xffff\n"
            "[0x1e] size1 = 0xffff\n"
            "[0x20] size2 = 0x1\n"
            "\ttotal size = 0x10000\n"
            "[0x22] jump_count = 11\n" +
                listing +
                // first and last in file order, not the smallest and largest
                "Lowest offset 0x300, highest 0x200\n"
                "Jump offsets end at 0x3a\n");
}

TEST(FarlinkReport, DescriptionText) {
  using namespace std::string_literals;
  struct Case {
    std::string field;
    std::string shown;
  } cases[] = {
      {"GAME OVERLAY"s, "GAME OVERLAY"s},
      {std::string(24, ' '), std::string(24, ' ')},
      {std::string(24, '\0'), ""s},
      {"AB\0CD"s, "AB\0C"s},       // zero bytes kept, the end lost
      {"\0\0x\0y\0z"s, "\0\0x"s},  // three non-zero bytes
      {"\x80\xff\x01"s + std::string(21, 'Q'), "\x80\xff\x01"s + std::string(21, 'Q')},
  };
  for (const auto& c : cases) {
    Overlay o;
    o.description = c.field;
    const auto r = report(o);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "[0x0] description: '" + c.shown + "'");
  }
}

TEST(FarlinkReport, HeaderAtStartOfFileWhenParagraphCountIsZero) {
  // P = 0: the overlay header is read from offset 0, over the MZ header, whose
  // words at 24 and 26 double as header_paragraphs and base_segment.
  std::string bytes = "MZ";
  bytes.resize(24, '\0');
  for (int w : {0x11, 0x22, 0x1, 0x33, 0x44, 0x1, 0x777})
    common::appendLe16(bytes, static_cast<std::uint16_t>(w));
  TempDir dir;
  harness::writeFile(dir / "game.ovl", bytes);
  expectRun(harness::farlink(dir.path(), {"game.ovl"}), 0,
            "[0x0] description: 'MZ'\n"
            "[0x18] header_paragraphs = 11 / 0x110 bytes \n"
            "[0x1a] base_segment = 0x22\n"
            "[0x1c] first_slot = 0x1\n"
            "[0x1e] size1 = 0x33\n"
            "[0x20] size2 = 0x44\n"
            "\ttotal size = 0x77\n"
            "[0x22] jump_count = 1\n"
            "--- jump offsets:\n"
            "[0x24]: slot 0x1, offset 0x777\n"
            "Lowest offset 0x777, highest 0x777\n"
            "Jump offsets end at 0x26\n");
}

// The largest overlay the format allows: the overlay header as far in as the
// MZ header's word places it (0xffff0), and 65535 entries behind it.
TEST(FarlinkReport, LargestJumpTable) {
  Overlay o;
  o.paragraphs = 0xffff;
  o.first_slot = 0;
  o.offsets.assign(65535, 0);
  for (std::size_t i = 0; i < o.offsets.size(); ++i) o.offsets[i] = static_cast<std::uint16_t>(i);
  expectRun(report(o), 0,
            fixture::reportAndListing(o) +
                "Lowest offset 0x0, highest 0xfffe\nJump offsets end at 0x20022\n");
  // One byte less is a table cut short.
  TempDir dir;
  const std::string bytes = o.bytes();
  harness::writeFile(dir / "game.ovl", bytes.substr(0, bytes.size() - 1));
  const auto r = harness::farlink(dir.path(), {"game.ovl"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1),
            "OVL file too short for its jump table: game.ovl\n");
}

TEST(FarlinkReport, UnrecognizedActionComesAfterReportAndListing) {
  // Which operands match is the operand table's business; here, that a
  // refusal comes after the report and listing, for an empty and a very long
  // operand.
  for (const std::string& op :
       std::vector<std::string>{"", std::string(harness::LONG_ARGUMENT, 'a') + ",1a2"}) {
    expectRun(report(Overlay{}, {op}), 1, REPORT + LISTING + "Unrecognized argument: " + op + "\n");
  }
}

}  // namespace

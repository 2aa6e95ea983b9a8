// farlink's options and strict number operands, run end to end: every run
// compares the whole output and the directory's files afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "farlink.h"
#include "fixture.h"
#include "support/harness.h"
#include "support/options_check.h"

namespace {

using fixture::DRY_PROGRESS;
using fixture::exeAfter;
using fixture::exeBefore;
using fixture::LISTING;
using fixture::makeExe;
using fixture::Overlay;
using fixture::PROGRESS;
using fixture::REPORT;
using fixture::SLOTS;
using fixture::START;
using harness::expectRun;
using harness::Files;
using Workspace = fixture::OverlayWorkspace;

const std::string VERSION = std::string("farlink ") + TOOLS_VERSION + "\n";

// A number operand is an optional 0x and hex digits, nothing else, in either
// form and either place; a refused one changes no file.
TEST(FarlinkOptions, StrictNumbers) {
  // Numbers past 2^64 - 1 too, however many bits they lose on the way.
  for (const char* bad : {"x", "0x", "0X", "00x1", "1a2x", "f0x00", "0x0x1", "10000000000000000",
                          "1fffffffffffffff0", "0x1fffffffffffffff0", "ffffffffffffffff0"}) {
    for (const std::string& op :
         {"game.exe," + std::string(bad) + ",f000", "game.exe,1a2," + std::string(bad),
          "idc," + std::string(bad) + ",f000", "IDC,1a2," + std::string(bad)}) {
      SCOPED_TRACE(op);
      Workspace ws(Overlay{}, exeBefore());
      const Files before = ws.files();
      expectRun(ws.farlink({op}), 1,
                REPORT + LISTING + "Invalid hex value: " + std::string(bad) + "\n");
      EXPECT_EQ(ws.files(), before);
    }
  }
  // Both forms take 0x on both numbers.
  Workspace ws(Overlay{}, exeBefore());
  expectRun(ws.farlink({"game.exe,0X1A2,0xF000"}), 0, REPORT + LISTING + PROGRESS + SLOTS);
  EXPECT_EQ(ws.exe(), exeAfter());
  expectRun(ws.farlink({"idc,0x1a2,0XF000"}), 0,
            REPORT + LISTING + "Outputing patch commands to patch.idc, starting offset 0x1ac\n");
}

// A first field idc is always the IDC form: a file named idc is not patched.
TEST(FarlinkOptions, IdcIsAlwaysTheScript) {
  Workspace ws;
  ws.write("idc", exeBefore());
  expectRun(ws.farlink({"iDc,0x1a2,f000"}), 0,
            REPORT + LISTING + "Outputing patch commands to patch.idc, starting offset 0x1ac\n");
  EXPECT_EQ(ws.read("idc"), exeBefore());
}

// farlink run with `args` in an empty directory, as "farlink", which it
// leaves empty.
harness::Result inEmptyDir(const std::vector<std::string>& args) {
  harness::Workspace ws;
  auto r = harness::run(ws.dir.path(), FARLINK_BIN, args, "farlink");
  EXPECT_EQ(ws.files(), Files{});
  return r;
}

// --help lists the options table, between its fixed lines; every option in
// it is taken in both spellings and bundled.
TEST(FarlinkOptions, HelpListsTheOptionsTable) {
  const std::string help = options_check::checkedHelp(
      inEmptyDir, farlink::options(),
      "Usage: farlink [option]... overlay_file\n"
      "       farlink [option]... overlay_file exe_to_patch,exe_offset,segment_value\n"
      "       farlink [option]... overlay_file idc,exe_offset,segment_value\n"
      "       farlink [option]... -f overlay_file exe_file\n",
      "An overlay_file of - is standard input.\n"
      "Exit status: 0 on success, 1 on any failure, told in one line.\n"
      "Read the manual: man farlink\n");
  options_check::expectEveryOptionTaken(inEmptyDir, farlink::options(), help);
}

TEST(FarlinkOptions, HelpVersionAndUnknownOptions) {
  const std::string HELP = inEmptyDir({"--help"}).out;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"-h"}, 0, HELP},
      {{"game.ovl", "--help", "extra", "operands"}, 0, HELP},
      {{"-V"}, 0, VERSION},
      {{"--version"}, 0, VERSION},
      {{"-Vh"}, 0, HELP},  // help before version
      {{"-nV"}, 0, VERSION},
      // An unknown option before everything, named whole as given.
      {{"-x"}, 1, "Unknown option: -x\n"},
      {{"--help", "-nx"}, 1, "Unknown option: -nx\n"},
      {{"--bogus", "game.ovl"}, 1, "Unknown option: --bogus\n"},
      {{"--dry"}, 1, "Unknown option: --dry\n"},
      {{"-V", "---"}, 1, "Unknown option: ---\n"},
      // Of several unknown options the first is named, in any spelling.
      {{"-x", "-y"}, 1, "Unknown option: -x\n"},
      {{"--bogus", "-y", "--other"}, 1, "Unknown option: --bogus\n"},
      {{"-nx", "--help", "-by"}, 1, "Unknown option: -nx\n"},
      // After "--" everything is an operand.
      {{"--", "--help"}, 1, "Unable to open OVL file --help\n"},
      {{"-n", "--", "-x"}, 1, "Unable to open OVL file -x\n"},
      // The operand rules stay once the options are out.
      {{"-n"}, 1, "Syntax: farlink overlay_file [exe_to_patch,exe_offset,segment_value]\n"},
      {{"-n", "a", "b", "c"},
       1,
       "Syntax: farlink overlay_file [exe_to_patch,exe_offset,segment_value]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0] + " " + c.out);
    expectRun(inEmptyDir(c.args), c.status, c.out);
  }
}

// A dry run makes every check and shows each stub's jump before and after;
// the EXE is not written, whichever way the options are spelt.
TEST(FarlinkOptions, DryRunShowsWhatWouldChange) {
  // The first stub already jumps where the patch would send it.
  std::string exe = exeBefore();
  exe.replace(START + 1, 4, "\x10\x00\x00\xf0", 4);
  exe.replace(START + 6, 4, "\x34\x12\x00\x20", 4);
  const std::string slots =
      "Slot 0x2 at exe offset 0x1ad: jump location f000:10 unchanged\n"
      "Slot 0x3 at exe offset 0x1b2: jump location 2000:1234 -> f000:1f4\n"
      "Dry run: 1 of 2 stubs would change; game.exe not written\n";
  // With a backup the dry run says what the real run would do with it, and
  // makes none.
  const std::string backup = "Backup would be written to game.exe.orig\n";
  struct Case {
    std::vector<std::string> args;
    bool backup;
  } cases[] = {
      {{"-n", "game.exe,1a2,f000"}, false},
      {{"game.exe,1a2,f000", "--dry-run"}, false},
      {{"-nb", "game.exe,1a2,f000"}, true},
      {{"--backup", "game.exe,1a2,f000", "-n"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Workspace ws(Overlay{}, exe);
    const Files before = ws.files();
    expectRun(ws.farlink(c.args), 0,
              REPORT + LISTING + DRY_PROGRESS + (c.backup ? backup : "") + slots);
    EXPECT_EQ(ws.files(), before);
  }
}

// A stub is unchanged only when its whole jump, offset and segment, is the
// one the patch writes: the right offset in another segment, or the right
// segment with another offset, would change.
TEST(FarlinkOptions, DryRunComparesTheWholeJump) {
  struct Case {
    const char* first;   // the first stub's four operand bytes
    const char* second;  // the second's
    std::string lines;
  } cases[] = {
      {"\x10\x00\x00\x20", "\xf4\x01\x00\xf0",
       "Slot 0x2 at exe offset 0x1ad: jump location 2000:10 -> f000:10\n"
       "Slot 0x3 at exe offset 0x1b2: jump location f000:1f4 unchanged\n"
       "Dry run: 1 of 2 stubs would change; game.exe not written\n"},
      {"\x10\x00\x01\xf0", "\xf4\x01\x00\xf1",
       "Slot 0x2 at exe offset 0x1ad: jump location f001:10 -> f000:10\n"
       "Slot 0x3 at exe offset 0x1b2: jump location f100:1f4 -> f000:1f4\n"
       "Dry run: 2 of 2 stubs would change; game.exe not written\n"},
      {"\x11\x00\x00\xf0", "\xf4\x02\x00\xf0",
       "Slot 0x2 at exe offset 0x1ad: jump location f000:11 -> f000:10\n"
       "Slot 0x3 at exe offset 0x1b2: jump location f000:2f4 -> f000:1f4\n"
       "Dry run: 2 of 2 stubs would change; game.exe not written\n"},
      {"\x10\x00\x00\xf0", "\xf4\x01\x00\xf0",
       "Slot 0x2 at exe offset 0x1ad: jump location f000:10 unchanged\n"
       "Slot 0x3 at exe offset 0x1b2: jump location f000:1f4 unchanged\n"
       "Dry run: 0 of 2 stubs would change; game.exe not written\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    std::string exe = exeBefore();
    exe.replace(START + 1, 4, c.first, 4);
    exe.replace(START + 6, 4, c.second, 4);
    Workspace ws(Overlay{}, exe);
    const Files before = ws.files();
    expectRun(ws.farlink({"-n", "game.exe,1a2,f000"}), 0,
              REPORT + LISTING + DRY_PROGRESS + c.lines);
    EXPECT_EQ(ws.files(), before);
  }
}

TEST(FarlinkOptions, DryRunFailsAsARunWould) {
  std::string bad = exeBefore();
  bad[START + 5] = static_cast<char>(0xe9);
  struct Case {
    std::string exe;
    std::string op;
    std::string tail;
  } cases[] = {
      {bad, "game.exe,1a2,f000", DRY_PROGRESS + "Unexpected opcode: 0xe9 at offset 0x1b1\n"},
      {"", "game.exe,1a2,f000", DRY_PROGRESS + "Unable to open file for patching: game.exe\n"},
      {exeBefore().substr(0, 0x1b5), "game.exe,1a2,f000",
       DRY_PROGRESS + "File size 1b5 too small for patching up to 0x1b6\n"},
      {exeBefore(), "game.exe,1a2,10000", "Patch segment value out of uint16 range: 0x10000\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    Workspace ws(Overlay{}, c.exe);
    const Files before = ws.files();
    expectRun(ws.farlink({"-n", c.op}), 1, REPORT + LISTING + c.tail);
    EXPECT_EQ(ws.files(), before);
  }
}

// The IDC dry run prints the script as the file would hold it and leaves
// patch.idc alone; with one operand the option changes nothing.
TEST(FarlinkOptions, DryRunOfTheScriptAndOfTheReport) {
  Workspace ws;
  ws.write("patch.idc", "old\n");
  const Files before = ws.files();
  expectRun(ws.farlink({"--dry-run", "idc,1000,02A0"}), 0,
            REPORT + LISTING +
                "Dry run: the script for patch.idc, starting offset 0x100a:\n"
                "\t// slot 0x2\n"
                "\tPatchWord(0x100b,0x10);\n"
                "\tPatchWord(0x100d,0x2a0);\n"
                "\t// slot 0x3\n"
                "\tPatchWord(0x1010,0x1f4);\n"
                "\tPatchWord(0x1012,0x2a0);\n");
  expectRun(ws.farlink({"-n", "idc,1a2,10000"}), 1,
            REPORT + LISTING + "Invalid segment value for IDC patching: 0x10000\n");
  expectRun(ws.farlink({"-n"}), 0,
            REPORT + LISTING + "Lowest offset 0x10, highest 0x1f4\nJump offsets end at 0x28\n");
  EXPECT_EQ(ws.files(), before);
}

// The backup: the EXE's whole content and permission bits, saved before
// the EXE changes, its line before the slot lines.
TEST(FarlinkOptions, BackupBeforeThePatch) {
  Workspace ws(Overlay{}, exeBefore());
  std::filesystem::permissions(ws.dir / "game.exe", std::filesystem::perms(0751));
  expectRun(ws.farlink({"-b", "game.exe,1a2,f000"}), 0,
            REPORT + LISTING + PROGRESS + "Backup written to game.exe.orig\n" + SLOTS);
  EXPECT_EQ(ws.files(), (Files{{"game.exe", exeAfter()},
                               {"game.exe.orig", exeBefore()},
                               {"game.ovl", Overlay{}.bytes()}}));
  struct stat st;
  ASSERT_EQ(::stat((ws.dir / "game.exe.orig").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);

  // A second run keeps the first backup, the original.
  expectRun(
      ws.farlink({"game.exe,1a2,f000", "--backup"}), 0,
      REPORT + LISTING + PROGRESS + "Backup game.exe.orig already exists, kept as it is\n" + SLOTS);
  EXPECT_EQ(ws.read("game.exe.orig"), exeBefore());
}

// The backup of an EXE larger than the pieces it is copied in, bytes that
// never repeat at the same place of two pieces, and a last piece that is
// short: byte for byte the EXE as it was, whatever the piece size.
TEST(FarlinkOptions, BackupOfALargeExeIsWhole) {
  std::string exe(128 * 1024 + 1234, '\0');
  for (std::size_t i = 0; i < exe.size(); ++i) {
    exe[i] = static_cast<char>((i * 2654435761u) >> 11 ^ i >> 9);
  }
  // The stubs lie near the end, in the last piece.
  const std::size_t start = exe.size() - 200;
  exe[start] = exe[start + 5] = static_cast<char>(0xea);
  Overlay o;
  o.first_slot = 0;
  Workspace ws(o, exe);
  expectRun(ws.farlink({"-b", "game.exe," + fixture::hex(start) + ",f000"}), 0,
            fixture::reportAndListing(o) + "Patching file game.exe at offset 0x" +
                fixture::hex(start) + ", table len = 0xa - end at 0x" + fixture::hex(start + 10) +
                "\nBackup written to game.exe.orig\n" + fixture::slotLines(o, start, 0xf000));
  EXPECT_TRUE(harness::sameBytes(ws.read("game.exe.orig"), exe));
  EXPECT_TRUE(harness::sameBytes(ws.exe(), fixture::patched(exe, o, start, 0xf000)));
  EXPECT_EQ(ws.files().size(), 3u);
}

// A backup that cannot be put in place: the EXE untouched, no file left.
TEST(FarlinkOptions, BackupThatCannotBeWritten) {
  REQUIRE_TOOL("/usr/bin/strace");
  // The backup's calls, found in a first trace: its file is made once the
  // journal's is filled, written, flushed and given its name.
  const trace::Step filled = fixture::JOURNAL_FILLED;
  struct Case {
    std::vector<trace::Step> steps;
    const char* fault;
  } cases[] = {
      {{filled, {{"pwrite64"}, ""}}, "error=ENOSPC"},
      {{filled, {{"fdatasync"}, ""}}, "error=EIO"},
      {{{{"linkat", "rename"}, "game.exe.orig"}}, "error=EIO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault + (" at " + *c.steps.back().names.begin()));
    Workspace ws(Overlay{}, exeBefore());
    const Files before = ws.files();
    expectRun(fixture::faultedFarlink(ws, "openat,pwrite64,fdatasync,linkat,rename",
                                      {"-b", "game.exe,1a2,f000"}, c.steps, c.fault)
                  .result,
              1, REPORT + LISTING + PROGRESS + "Unable to write backup game.exe.orig\n");
    EXPECT_EQ(ws.files(), before);
  }
}

// --backup belongs to the patch form: refused before anything is printed.
TEST(FarlinkOptions, BackupOnlyForThePatchForm) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-b"}, {"--backup", "IDC,1a2,f000"}, {"-bn", "idc,0x1a2,0"}}) {
    SCOPED_TRACE(args[0]);
    Workspace ws;
    const Files before = ws.files();
    expectRun(ws.farlink(args), 1, "Option --backup applies to the patch form only\n");
    EXPECT_EQ(ws.files(), before);
  }
}

}  // namespace

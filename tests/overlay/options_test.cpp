// farlink's options and strict number operands, run end to end: every run
// compares the whole output and the directory's files afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "farlink.h"
#include "posix_fixture.h"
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

// -C DIR, in each of its forms and wherever it stands, makes every form
// take its files in DIR: run from the directory above, each form prints
// what it prints run in DIR itself, and changes there what it changes
// there, and nothing beside.
TEST(FarlinkOptions, DirectoryOptionTakesEveryFileInIt) {
  struct Mode {
    const char* what;
    std::vector<std::string> operands;  // after game.ovl
    const char* letter;                 // its option, when it has one
    std::string out;                    // when empty: the run's in DIR itself
    Files made;                         // the files that change or appear in DIR
  } modes[] = {
      {"patch", {"game.exe,1a2,f000"}, "", PROGRESS + SLOTS, {{"game.exe", exeAfter()}}},
      {"dry run", {"game.exe,1a2,f000"}, "n", DRY_PROGRESS + fixture::dryRunLines(), {}},
      {"backup",
       {"game.exe,1a2,f000"},
       "b",
       PROGRESS + "Backup written to game.exe.orig\n" + SLOTS,
       {{"game.exe", exeAfter()}, {"game.exe.orig", exeBefore()}}},
      {"IDC form", {"idc,1a2,f000"}, "", fixture::IDC_LINE, {{"patch.idc", fixture::SCRIPT}}},
      {"IDC dry run", {"idc,1a2,f000"}, "n", fixture::IDC_DRY_RUN, {}},
      {"find", {"game.exe"}, "f", "", {}},
  };
  // The forms of -C game, and where each stands: 0 first, 1 between the
  // operands, 2 last.
  struct Form {
    std::vector<std::string> args;
    int place;
    bool bundled = false;  // with the mode's letter, when it has one
  } forms[] = {
      {{"-C", "game"}, 0},          {{"-Cgame"}, 1},
      {{"-C", "game"}, 2},          {{"--directory=game"}, 1},
      {{"--directory", "game"}, 0}, {{"--directory=game"}, 2},
      {{"C", "game"}, 0, true},  // -nC game, -bC game, -fC game
      {{"Cgame"}, 2, true},      // -nCgame ...
  };
  for (const Mode& m : modes) {
    // The same run made in game/ itself.
    Workspace in_dir(Overlay{}, exeBefore());
    std::vector<std::string> plain = m.operands;
    if (*m.letter) plain.insert(plain.begin(), std::string("-") + m.letter);
    const harness::Result reference = in_dir.farlink(plain);
    ASSERT_EQ(reference.status, 0) << reference.out;
    if (!m.out.empty()) {
      ASSERT_EQ(reference.out, REPORT + LISTING + m.out) << m.what;
    }
    if (m.letter == std::string("f")) {
      ASSERT_NE(reference.out.find("\nCandidate 1: exe_offset 0x1a2: "), std::string::npos)
          << reference.out;
    }
    for (const Form& f : forms) {
      if (f.bundled && !*m.letter) continue;
      std::vector<std::string> option = f.args;
      if (f.bundled) option[0] = std::string("-") + m.letter + option[0];
      std::vector<std::string> args{"game.ovl"};
      args.insert(args.end(), m.operands.begin(), m.operands.end());
      if (*m.letter && !f.bundled) args.insert(args.begin() + 1, std::string("-") + m.letter);
      const auto at = f.place == 0 ? args.begin() : f.place == 1 ? args.begin() + 1 : args.end();
      args.insert(at, option.begin(), option.end());
      std::string shown;
      for (const auto& a : args) shown += " " + a;
      SCOPED_TRACE(std::string(m.what) + ":" + shown);

      harness::Workspace ws;
      std::filesystem::create_directory(ws.dir / "game");
      ws.write("game/game.ovl", Overlay{}.bytes());
      ws.write("game/game.exe", exeBefore());
      // What the same names hold where the run starts, never opened.
      ws.write("game.ovl", "not the overlay");
      ws.write("game.exe", "not the EXE");
      Files after = ws.files();
      for (const auto& [name, bytes] : m.made) after["game/" + name] = bytes;
      expectRun(harness::run(ws.dir.path(), FARLINK_BIN, args), 0, reference.out);
      EXPECT_EQ(ws.files(), after);
    }
  }
}

// Several -C are taken in turn, each from the one before, and the run ends
// in the last; a name with a directory part is still no EXE name.
TEST(FarlinkOptions, SeveralDirectoriesAreTakenInTurn) {
  harness::Workspace ws;
  std::filesystem::create_directories(ws.dir / "mods/game");
  ws.write("mods/game/game.ovl", Overlay{}.bytes());
  ws.write("mods/game/game.exe", exeBefore());
  ws.write("mods/game.ovl", "not the overlay");
  expectRun(
      harness::run(ws.dir.path(), FARLINK_BIN,
                   {"-C", "mods", "game.ovl", "--directory=game", "game.exe,1a2,f000", "-C", "."}),
      0, REPORT + LISTING + PROGRESS + SLOTS);
  EXPECT_EQ(ws.read("mods/game/game.exe"), exeAfter());
  expectRun(harness::run(ws.dir.path(), FARLINK_BIN,
                         {"-C", "mods", "game/game.ovl", "game/game.exe,1a2,f000"}),
            1, REPORT + LISTING + "Unrecognized argument: game/game.exe,1a2,f000\n");
  EXPECT_EQ(ws.read("mods/game/game.exe"), exeAfter());
}

// The command line is checked whole before any directory is entered: an
// unknown option, the wrong number of operands, -C without its directory
// and --backup out of its form are told as ever, with a -C that could not be
// entered; --help and --version print without entering it. After "--", -C
// is an operand; the word after -C is its directory, whatever it looks like.
TEST(FarlinkOptions, DirectoryIsEnteredOnlyOnceTheCommandLineIsChecked) {
  const std::string HELP = inEmptyDir({"--help"}).out;
  const std::string SYNTAX =
      "Syntax: farlink overlay_file [exe_to_patch,exe_offset,segment_value]\n";
  const std::string FIND_SYNTAX = "Syntax: farlink --find overlay_file exe_file\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"-C", "missing", "-x", "game.ovl"}, 1, "Unknown option: -x\n"},
      {{"-xC", "missing", "game.ovl"}, 1, "Unknown option: -xC\n"},
      {{"--directory=missing", "--bogus"}, 1, "Unknown option: --bogus\n"},
      {{"-C", "missing", "--help"}, 0, HELP},
      {{"-hC", "missing"}, 0, HELP},
      {{"--version", "--directory", "missing"}, 0, VERSION},
      {{"-C", "missing"}, 1, SYNTAX},
      {{"-C", "missing", "a", "b", "c"}, 1, SYNTAX},
      {{"-f", "-C", "missing", "game.ovl"}, 1, FIND_SYNTAX},
      {{"-b", "-C", "missing", "game.ovl"}, 1, "Option --backup applies to the patch form only\n"},
      {{"-C", "missing", "-b", "game.ovl", "idc,1a2,0"},
       1,
       "Option --backup applies to the patch form only\n"},
      // -C last, with no directory: the command line has the wrong shape.
      {{"game.ovl", "-C"}, 1, SYNTAX},
      {{"game.ovl", "-nC"}, 1, SYNTAX},
      {{"game.ovl", "--directory"}, 1, SYNTAX},
      {{"-f", "game.ovl", "game.exe", "-C"}, 1, FIND_SYNTAX},
      // --directory takes a value only as itself, the others take none.
      {{"--directory-x=missing", "game.ovl"}, 1, "Unknown option: --directory-x=missing\n"},
      {{"--dry-run=missing", "game.ovl"}, 1, "Unknown option: --dry-run=missing\n"},
      // The word after -C is its directory, even one that looks like an
      // option; after "--" a -C is an operand.
      {{"-C", "-x", "game.ovl"}, 1, "Unable to change to directory -x\n"},
      {{"-C", "--help", "game.ovl"}, 1, "Unable to change to directory --help\n"},
      {{"-C", "--", "game.ovl"}, 1, "Unable to change to directory --\n"},
      {{"-Cjunk", "game.ovl"}, 1, "Unable to change to directory junk\n"},
      {{"--", "-C", "missing"}, 1, "Unable to open OVL file -C\n"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += " " + a;
    SCOPED_TRACE(shown);
    expectRun(inEmptyDir(c.args), c.status, c.out);
  }
}

// A directory that cannot be entered is the run's one line, before anything
// is opened, in every form, its name shown as every path is; in JSON the
// document's error, the overlay the operand as given and the rest null.
TEST(FarlinkOptions, DirectoryThatCannotBeEntered) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-C", "missing", "game.ovl"}, "Unable to change to directory missing\n"},
      {{"-C", "game.exe", "game.ovl", "game.exe,1a2,f000"},
       "Unable to change to directory game.exe\n"},
      {{"--directory=game.ovl/.", "-n", "game.ovl", "idc,1a2,f000"},
       "Unable to change to directory game.ovl/.\n"},
      {{"-fC", "missing", "game.ovl", "game.exe"}, "Unable to change to directory missing\n"},
      // Of several the first that fails is named, as given.
      {{"-C", ".", "-C", "sub", "-C", "missing", "-C", "other", "game.ovl"},
       "Unable to change to directory missing\n"},
      {{"-C", "sub", "-C", "sub", "game.ovl"}, "Unable to change to directory sub\n"},
      {{"--directory=", "game.ovl"}, "Unable to change to directory \n"},
      {{"-C", "new\nline\x1b[2J", "game.ovl"},
       "Unable to change to directory new\\x0aline\\x1b[2J\n"},
      {{"-jC", "missing", "game.ovl", "game.exe,1a2,f000"},
       "{\"tool\":\"farlink\",\"version\":\"" TOOLS_VERSION
       "\",\"format\":1,\"overlay\":\"game.ovl\",\"header\":null,\"entries\":null,"
       "\"table_end\":null,\"summary\":null,\"patch\":null,\"idc\":null,\"find\":null,"
       "\"error\":\"Unable to change to directory missing\"}\n"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += " " + a;
    SCOPED_TRACE(shown);
    Workspace ws(Overlay{}, exeBefore());
    std::filesystem::create_directory(ws.dir / "sub");
    const Files before = ws.files();
    expectRun(harness::run(ws.dir.path(), FARLINK_BIN, c.args), 1, c.out);
    EXPECT_EQ(ws.files(), before);
  }
}

// A directory that the run's user may not search: its one line, for a user
// who is not root (root may enter any directory).
TEST(FarlinkOptions, DirectoryWithoutSearchPermission) {
  REQUIRE_TOOL("/usr/bin/setpriv");
  constexpr unsigned USER = 65534;
  for (const char* mode : {"0600", "0000"}) {
    SCOPED_TRACE(mode);
    harness::SharedDir shared;
    const auto game = shared.path / "game";
    std::filesystem::create_directory(game);
    harness::writeFile(game / "game.ovl", Overlay{}.bytes());
    harness::writeFile(game / "game.exe", exeBefore());
    for (const auto& p : {game / "game.ovl", game / "game.exe", game}) harness::chownTo(p, USER);
    ASSERT_EQ(::chmod(game.c_str(), static_cast<mode_t>(std::stoul(mode, nullptr, 8))), 0);
    const Files before = shared.files();
    for (const std::string option : {"-C game", "--directory=game", "-bC game"}) {
      SCOPED_TRACE(option);
      expectRun(harness::shellIn(shared.path, "exec " + harness::asUser(USER) + "\"$FARLINK\" " +
                                                  option + " game.ovl game.exe,1a2,f000"),
                1, "Unable to change to directory game\n");
    }
    // Root enters it.
    expectRun(harness::shellIn(shared.path, "exec \"$FARLINK\" -nC game game.ovl"), 0,
              REPORT + LISTING + "Lowest offset 0x10, highest 0x1f4\nJump offsets end at 0x28\n");
    ASSERT_EQ(::chmod(game.c_str(), 0700), 0);
    EXPECT_EQ(shared.files(), before);
  }
}

}  // namespace

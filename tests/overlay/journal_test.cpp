// The patch's rollback journal, its lock and its checks, under real faults:
// journals planted by hand (whole, torn, or of another EXE), a SIGKILL at the
// EXE's write, a directory that cannot take a new file, a disk too full, a
// FIFO or device for the EXE, a held descriptor limit. Writing a file whole
// has its own tests (whole_file_test.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "posix_fixture.h"
#include "support/harness.h"

namespace {

using fixture::exeAfter;
using fixture::exeBefore;
using fixture::LISTING;
using fixture::Overlay;
using fixture::PROGRESS;
using fixture::REPORT;
using fixture::SLOTS;
using harness::expectRun;
using harness::Files;
using Workspace = fixture::OverlayWorkspace;
using fixture::DRY_PROGRESS;
using fixture::IDC_LINE;
using fixture::Identity;
using fixture::identityOf;
using fixture::journalBytes;
using fixture::journalName;
using fixture::SmallTmpfs;
using fixture::tornExe;

const std::string ROLLED_BACK = "Rolled back an interrupted patch of game.exe\n";

// The journal of an interrupted patch of the default EXE in `ws`.
std::string journalOf(const Workspace& ws) {
  return fixture::journalOf(ws.dir / "game.exe");
}

using fixture::faultedFarlink;

// The journal is whole on disk, and named, before the first byte of the table
// is written; it is removed once the table is on disk. Each step of that
// order, as the calls show it.
TEST(FarlinkJournal, WrittenFlushedAndNamedBeforeTheTableRemovedAfter) {
  REQUIRE_TOOL("/usr/bin/strace");
  Workspace ws(Overlay{}, exeBefore());
  expectRun(ws.strace({"-o", "trace", "-y", "-e",
                       "trace=pwrite64,fdatasync,fsync,linkat,rename,renameat2,unlink", FARLINK_BIN,
                       "game.ovl", "game.exe,1a2,f000"}),
            0, REPORT + LISTING + PROGRESS + SLOTS);
  std::string calls;
  std::istringstream trace(ws.read("trace"));
  for (std::string line; std::getline(trace, line);) {
    if (line.rfind("+++", 0) == 0) continue;
    const std::string what = line.find("game.exe") != std::string::npos ? "exe"
                             : line.find(".jnl") != std::string::npos   ? "jnl"
                                                                        : "other";
    calls += line.substr(0, line.find('(')) + ":" + what + " ";
  }
  EXPECT_EQ(calls,
            "pwrite64:other fdatasync:other linkat:jnl fsync:other "
            "pwrite64:exe fdatasync:exe unlink:jnl fsync:other ");
  EXPECT_EQ(ws.files(), (Files{{"game.ovl", Overlay{}.bytes()},
                               {"game.exe", exeAfter()},
                               {"trace", ws.read("trace")}}));
}

// A journal lasts only once its name does: where the directory cannot be
// flushed after the journal is named, the run fails before the EXE is
// written, and takes the journal away, since it may not be there after a
// crash to put the EXE back.
TEST(FarlinkJournal, JournalWhoseNameCannotBeFlushedFailsTheRun) {
  REQUIRE_TOOL("/usr/bin/strace");
  for (const char* error : {"EIO", "ENOSPC"}) {
    SCOPED_TRACE(error);
    Workspace ws(Overlay{}, exeBefore());
    const Files before = ws.files();
    const auto r = faultedFarlink(ws, "linkat,fsync", {"game.exe,1a2,f000"},
                                  {{{"linkat"}, ".jnl", false}, {{"fsync"}, ""}},
                                  std::string("error=") + error);
    expectRun(
        r.result, 1,
        REPORT + LISTING + PROGRESS + SLOTS + "Unable to write journal for patching: game.exe\n");
    EXPECT_EQ(ws.files(), before);
  }
}

// Killed at the table's write, the run leaves the EXE as it was and the
// journal, byte for byte; the next run puts the journal's bytes back, says
// so, and patches.
TEST(FarlinkJournal, KilledAtTheWriteLeavesTheJournalForTheNextRun) {
  REQUIRE_TOOL("/usr/bin/strace");
  Workspace ws(Overlay{}, exeBefore());
  const auto r = faultedFarlink(ws, "pwrite64", {"game.exe,1a2,f000"},
                                {{{"pwrite64"}, "/game.exe>"}}, "signal=KILL")
                     .result;
  EXPECT_EQ(r.status, 128 + SIGKILL);
  EXPECT_EQ(r.out, REPORT + LISTING + PROGRESS + SLOTS);
  const std::string journal = journalName(identityOf(ws.dir / "game.exe"));
  EXPECT_EQ(ws.files(), (Files{{"game.ovl", Overlay{}.bytes()},
                               {"game.exe", exeBefore()},
                               {journal, journalOf(ws)}}));
  expectRun(ws.farlink({"game.exe,1a2,f000"}), 0,
            REPORT + LISTING + PROGRESS + ROLLED_BACK + SLOTS);
  EXPECT_EQ(ws.files(), (Files{{"game.ovl", Overlay{}.bytes()}, {"game.exe", exeAfter()}}));
}

// A torn EXE and its journal: the next run puts the original bytes back
// before anything else reads the EXE (the backup is the original EXE), then
// patches. A dry run refuses and changes nothing.
TEST(FarlinkJournal, TornExeIsRolledBackBeforeTheBackupAndThePatch) {
  Workspace ws(Overlay{}, tornExe());
  const std::string journal = journalName(identityOf(ws.dir / "game.exe"));
  ws.write(journal, journalOf(ws));
  const Files torn = ws.files();
  expectRun(ws.farlink({"-n", "game.exe,1a2,f000"}), 1,
            REPORT + LISTING + DRY_PROGRESS +
                "Interrupted patch of game.exe not rolled back: run without --dry-run\n");
  EXPECT_EQ(ws.files(), torn);
  expectRun(
      ws.farlink({"-b", "game.exe,1a2,f000"}), 0,
      REPORT + LISTING + PROGRESS + ROLLED_BACK + "Backup written to game.exe.orig\n" + SLOTS);
  EXPECT_EQ(ws.files(), (Files{{"game.ovl", Overlay{}.bytes()},
                               {"game.exe", exeAfter()},
                               {"game.exe.orig", exeBefore()}}));
}

// A journal that is not whole, or not of this EXE as it is, is never
// applied, in either run: one line names it, and both files stay as they are.
TEST(FarlinkJournal, JournalThatDoesNotMatchIsNeverApplied) {
  static const std::string BEFORE = exeBefore().substr(fixture::START, 10);
  static const std::string AFTER = exeAfter().substr(fixture::START, 10);
  struct Case {
    const char* what;
    std::string (*make)(Identity id, const std::string& good);
  } cases[] = {
      {"checksum",
       [](Identity, const std::string& g) {
         std::string j = g;
         j[j.size() - 1] ^= 1;
         return j;
       }},
      {"a table byte",
       [](Identity, const std::string& g) {
         std::string j = g;
         j[46 + 8] ^= 1;
         return j;
       }},
      {"cut short", [](Identity, const std::string& g) { return g.substr(0, g.size() - 1); }},
      {"a byte more", [](Identity, const std::string& g) { return g + "x"; }},
      {"empty", [](Identity, const std::string&) { return std::string(); }},
      {"magic",
       [](Identity id, const std::string&) {
         std::string j = journalBytes(id, 0x200, fixture::START, "game.exe", BEFORE, AFTER);
         j[0] = 'X';
         return j;
       }},
      {"EXE size",
       [](Identity id, const std::string&) {
         return journalBytes(id, 0x201, fixture::START, "game.exe", BEFORE, AFTER);
       }},
      {"another inode",
       [](Identity id, const std::string&) {
         return journalBytes({id.device, id.inode + 1}, 0x200, fixture::START, "game.exe", BEFORE,
                             AFTER);
       }},
      {"another device",
       [](Identity id, const std::string&) {
         return journalBytes({id.device + 1, id.inode}, 0x200, fixture::START, "game.exe", BEFORE,
                             AFTER);
       }},
      {"a table past the end",
       [](Identity id, const std::string&) {
         return journalBytes(id, 0x200, 0x1fa, "game.exe", exeBefore().substr(0x1f0, 10),
                             exeBefore().substr(0x1f0, 10));
       }},
  };
  for (const auto& c : cases) {
    for (const char* dry : {"", "-n"}) {
      SCOPED_TRACE(std::string(c.what) + " " + dry);
      Workspace ws(Overlay{}, tornExe());
      const Identity id = identityOf(ws.dir / "game.exe");
      const std::string journal = journalName(id);
      ws.write(journal, c.make(id, journalOf(ws)));
      const Files before = ws.files();
      std::vector<std::string> args{"game.exe,1a2,f000"};
      if (*dry) args.insert(args.begin(), dry);
      expectRun(ws.farlink(args), 1,
                REPORT + LISTING + (*dry ? DRY_PROGRESS : PROGRESS) + "Journal " + journal +
                    " does not match the file for patching, left as it is\n");
      EXPECT_EQ(ws.files(), before);
    }
  }
}

// Something that has the journal's name but is no regular file (a FIFO, a
// directory, a link to a good journal) is no journal of this user's: never
// opened as one (a FIFO would wait for a writer for ever), never applied,
// left as it is.
TEST(FarlinkJournal, NameThatIsNoRegularFileIsNoJournal) {
  for (const std::string what : {"fifo", "directory", "symlink"}) {
    for (const char* dry : {"", "-n"}) {
      SCOPED_TRACE(what + " " + dry);
      Workspace ws(Overlay{}, tornExe());
      const std::string journal = journalName(identityOf(ws.dir / "game.exe"));
      const auto at = ws.dir / journal;
      if (what == "fifo") {
        ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
      } else if (what == "directory") {
        std::filesystem::create_directory(at);
      } else {
        ws.write("good", journalOf(ws));
        std::filesystem::create_symlink("good", at);
      }
      const Files before = ws.files();
      // `timeout` ends a run that waits, so that the test fails instead.
      const auto r = ws.shell(std::string("exec timeout 10 \"$FARLINK\" game.ovl ") + dry +
                              " game.exe,1a2,f000");
      expectRun(r, 1,
                REPORT + LISTING + (*dry ? DRY_PROGRESS : PROGRESS) + "Journal " + journal +
                    " is not this user's own, left as it is\n");
      EXPECT_EQ(ws.files(), before);
    }
  }
}

// A directory that can take no new file: every run that would write one
// fails before any change, and its dry run fails alike.
TEST(FarlinkJournal, DirectoryThatCannotTakeANewFile) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"game.exe,1a2,f000"}, PROGRESS + "Unable to write journal for patching: game.exe\n"},
      {{"-n", "game.exe,1a2,f000"},
       DRY_PROGRESS + "Unable to write journal for patching: game.exe\n"},
      {{"-b", "game.exe,1a2,f000"}, PROGRESS + "Unable to write journal for patching: game.exe\n"},
      {{"-nb", "game.exe,1a2,f000"},
       DRY_PROGRESS + "Unable to write journal for patching: game.exe\n"},
      {{"idc,1a2,f000"}, IDC_LINE + "Unable to write patch.idc\n"},
      {{"-n", "idc,1a2,f000"}, "Unable to write patch.idc\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    // nr_inodes=3 holds the root and two files, and no more.
    SmallTmpfs fs("size=64k,nr_inodes=3");
    REQUIRE_MOUNT(fs);
    harness::writeFile(fs.path() / "game.ovl", Overlay{}.bytes());
    harness::writeFile(fs.path() / "game.exe", exeBefore());
    const Files before = harness::snapshot(fs.path());
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "game.ovl");
    expectRun(harness::farlink(fs.path(), args), 1, REPORT + LISTING + c.out);
    EXPECT_EQ(harness::snapshot(fs.path()), before);
  }
  // A read-only directory: the script's dry run fails as its real run does.
  for (const std::string dry : {"", "-n"}) {
    SmallTmpfs fs("size=64k");
    REQUIRE_MOUNT(fs);
    harness::writeFile(fs.path() / "game.ovl", Overlay{}.bytes());
    ASSERT_TRUE(fs.remountReadOnly());
    std::vector<std::string> args{"game.ovl", "idc,1a2,f000"};
    if (!dry.empty()) args.insert(args.begin(), dry);
    expectRun(harness::farlink(fs.path(), args), 1,
              REPORT + LISTING + (dry.empty() ? IDC_LINE : "") + "Unable to write patch.idc\n");
  }
}

// A disk with room for the journal or the backup but not both: the journal's
// bytes are written first, so the backup is the write that fails, and no
// file is left with a new name (neither a backup nor a journal).
TEST(FarlinkJournal, DiskTooFullForJournalAndBackupLeavesNoBackup) {
  Overlay o;
  o.first_slot = 0;
  o.offsets.assign(65535, 0);
  for (std::size_t i = 0; i < o.offsets.size(); ++i) {
    o.offsets[i] = static_cast<std::uint16_t>(i * 7);
  }
  const std::size_t start = 0x100;
  const std::string exe = fixture::makeExe(start + 65535 * 5, start, 65535);
  // The overlay (128 KiB) and the EXE (320 KiB) fill 448 KiB of 1300 KiB: the
  // journal (the table twice, 640 KiB) fits, and a backup (320 KiB) beside it
  // does not.
  SmallTmpfs fs("size=1300k");
  REQUIRE_MOUNT(fs);
  harness::writeFile(fs.path() / "game.ovl", o.bytes());
  harness::writeFile(fs.path() / "game.exe", exe);
  const Files before = harness::snapshot(fs.path());
  const auto r = harness::farlink(fs.path(), {"-b", "game.ovl", "game.exe,100,f000"});
  // 65535 lines: compared by sameBytes, which names the first difference
  // rather than printing a diff of both texts.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(harness::sameBytes(
      r.out, fixture::reportAndListing(o) +
                 "Patching file game.exe at offset 0x100, table len = 0x4fffb - end at 0x500fb\n"
                 "Unable to write backup game.exe.orig\n"));
  EXPECT_EQ(harness::snapshot(fs.path()), before);
}

// An EXE that is no regular file (a FIFO, a device behind a link) is refused
// by both runs, even with an empty table that any size passes.
TEST(FarlinkJournal, ExeThatIsNoRegularFileIsRefusedByBothRuns) {
  Overlay o;
  o.first_slot = 0;
  o.offsets = {};
  for (const char* kind : {"fifo", "device"}) {
    for (const std::string dry : {"", "-n"}) {
      SCOPED_TRACE(std::string(kind) + " " + dry);
      Workspace ws(o);
      if (kind[0] == 'f') {
        ASSERT_EQ(::mkfifo((ws.dir / "game.exe").c_str(), 0644), 0);
      } else {
        harness::fs::create_symlink("/dev/null", ws.dir / "game.exe");
      }
      const Files before = ws.files();
      std::vector<std::string> args{"game.exe,0,0"};
      if (!dry.empty()) args.insert(args.begin(), dry);
      expectRun(ws.farlink(args), 1,
                fixture::reportAndListing(o) + (dry.empty() ? "Patching" : "Dry run on") +
                    " file game.exe at offset 0x0, table len = 0x0 - end at 0x0\n"
                    "Error opening file for patching: game.exe\n");
      EXPECT_EQ(ws.files(), before);
    }
  }
}

// The undo's second descriptor is made before anything is written: where it
// cannot be had, the run fails at once and the EXE is untouched.
TEST(FarlinkJournal, NoSpareDescriptorFailsBeforeTheWrite) {
  REQUIRE_TOOL("/usr/bin/strace");
  for (const std::string dry : {"", "-n"}) {
    Workspace ws(Overlay{}, exeBefore());
    const Files before = ws.files();
    std::vector<std::string> args{"game.exe,1a2,f000"};
    if (!dry.empty()) args.insert(args.begin(), dry);
    expectRun(faultedFarlink(ws, "fcntl", args, {{{"fcntl"}, "/game.exe>"}}, "error=EMFILE").result,
              1,
              REPORT + LISTING + (dry.empty() ? PROGRESS : DRY_PROGRESS) +
                  "Error opening file for patching: game.exe\n");
    EXPECT_EQ(ws.files(), before);
  }
}

// An EXE name of 251 characters is valid, its ".orig" (256) is not: the
// backup fails before anything is written, in the dry run as in the real run.
TEST(FarlinkJournal, BackupNameTooLongFailsBothRunsBeforeAnyChange) {
  const std::string name(251, 'e');
  for (const std::string dry : {"", "-n"}) {
    SCOPED_TRACE(dry);
    Workspace ws(Overlay{}, exeBefore());
    ws.write(name, exeBefore());
    const Files before = ws.files();
    std::vector<std::string> args{"-b", name + ",1a2,f000"};
    if (!dry.empty()) args.insert(args.begin(), dry);
    expectRun(ws.farlink(args), 1,
              REPORT + LISTING + (dry.empty() ? "Patching file " : "Dry run on file ") + name +
                  " at offset 0x1ac, table len = 0xa - end at 0x1b6\nUnable to write backup " +
                  name + ".orig\n");
    EXPECT_EQ(ws.files(), before);
  }
}

}  // namespace

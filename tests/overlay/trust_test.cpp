// Which journal and which existing backup a patch trusts, against a hostile
// or stale one: a journal planted by another user in a directory that both
// may write in (sticky and world-writable, as /tmp is), one that is no plain
// file of the run's own, one of 1.2.0 that others can write, one left by a
// patch of an EXE that has since been copied over or replaced, and the
// rollback itself failing part-way under real faults; every shape of a file
// at the backup's name. A journal is only ever applied, and a backup only
// ever kept, when it is the run's (or the EXE owner's) own, one link, that
// no one else can write; a journal only when whole, and of the EXE as it is
// now, whatever name the EXE has in its directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "posix_fixture.h"
#include "support/harness.h"
#include "support/strace.h"

namespace {

using fixture::DRY_PROGRESS;
using fixture::exeAfter;
using fixture::exeBefore;
using fixture::Identity;
using fixture::identityOf;
using fixture::journalBytes;
using fixture::journalName;
using fixture::journalOf;
using fixture::LISTING;
using fixture::Overlay;
using fixture::PROGRESS;
using fixture::REPORT;
using fixture::SLOTS;
using fixture::START;
using fixture::tornExe;
using harness::expectRun;
using harness::Files;
using harness::fs::path;
using Workspace = fixture::OverlayWorkspace;

constexpr unsigned ROOT = 0;
constexpr unsigned VICTIM = 65533;    // a user who owns the EXE and patches it
constexpr unsigned ATTACKER = 65534;  // another user who may write in the same directory

const std::string ROLLED_BACK = "Rolled back an interrupted patch of game.exe\n";

std::string progress(const std::string& name, bool dry) {
  return std::string(dry ? "Dry run on file " : "Patching file ") + name +
         " at offset 0x1ac, table len = 0xa - end at 0x1b6\n";
}

std::string notOwn(const std::string& leaf) {
  return "Journal " + leaf + " is not this user's own, left as it is\n";
}

std::string mismatch(const std::string& leaf) {
  return "Journal " + leaf + " does not match the file for patching, left as it is\n";
}

// The owner, mode and link count of a file, not following a link.
std::string ownership(const path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return "missing";
  char text[64];
  std::snprintf(text, sizeof text, "%u %o %lu", static_cast<unsigned>(st.st_uid),
                static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned long>(st.st_nlink));
  return text;
}

// Puts `bytes` at `leaf` in the shared directory as user `owner` would, with
// `mode`: another user's file is made by that user's own cp, from a copy
// that root leaves where every user may read it.
void plant(const harness::SharedDir& shared, const std::string& leaf, const std::string& bytes,
           unsigned owner, unsigned mode) {
  const path stage = shared.top / "stage";
  harness::writeFile(stage, bytes);
  ASSERT_EQ(::chmod(stage.c_str(), 0644), 0);
  char octal[8];
  std::snprintf(octal, sizeof octal, "%o", mode);
  const auto r = harness::shellIn(shared.path, (owner == ROOT ? "" : harness::asUser(owner)) +
                                                   "sh -c 'cp ../stage " + leaf + " && chmod " +
                                                   octal + " " + leaf + "'");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  harness::fs::remove(stage);
}

// farlink game.ovl <args> run in the shared directory as user `runner`.
harness::Result runAs(const harness::SharedDir& shared, unsigned runner,
                      const std::vector<std::string>& args) {
  std::string command = "exec " + (runner == ROOT ? "" : harness::asUser(runner)) +
                        "timeout 10 \"$FARLINK\" game.ovl";
  for (const auto& a : args) command += " " + a;
  return harness::shellIn(shared.path, command);
}

// The default overlay and the torn EXE, owned by `exe_owner`, in the shared
// directory.
void lay(const harness::SharedDir& shared, unsigned exe_owner) {
  harness::writeFile(shared.path / "game.ovl", Overlay{}.bytes());
  harness::writeFile(shared.path / "game.exe", tornExe());
  harness::chownTo(shared.path / "game.ovl", exe_owner);
  harness::chownTo(shared.path / "game.exe", exe_owner);
}

// What a journal at the EXE's name holds.
enum class Content {
  own,          // the journal a killed patch of this EXE leaves, in the current format
  own_v1,       // the same in the older format, with no patched table
  garbage,      // no journal at all
  header_only,  // the first 46 bytes of a whole journal
  hostile,      // whole and of this EXE, but its "original" table is the planter's choice
  hostile_v1,   // the same in the older format
};

// Stubs that jump wherever the planter likes.
const std::string HOSTILE_TABLE = "\xea\x66\x66\x66\x66\xea\x66\x66\x66\x66";

std::string contentFor(Content c, const path& exe) {
  const Identity id = identityOf(exe);
  // The hostile journal's patched table is the EXE's table as it stands, so
  // that every byte of the EXE matches the journal.
  const std::string now = tornExe().substr(START, 10);
  switch (c) {
    case Content::own:
      return journalOf(exe);
    case Content::own_v1:
      return journalBytes(id, 0x200, START, "game.exe", exeBefore().substr(START, 10), "");
    case Content::garbage:
      return std::string(200, 'G');
    case Content::header_only:
      return journalOf(exe).substr(0, 46);
    case Content::hostile:
      return journalBytes(id, 0x200, START, "game.exe", HOSTILE_TABLE, now);
    case Content::hostile_v1:
      return journalBytes(id, 0x200, START, "game.exe", HOSTILE_TABLE, "");
  }
  return {};
}

// A journal that is not the run's own, or not a plain file only it can have
// written, is never read for its bytes: one line names it, in a dry run too,
// and nothing changes. Planted by another user in the sticky directory, for
// a root run and for a run of the EXE's (non-root) owner.
TEST(FarlinkTrust, JournalThatIsNotThisUsersOwnIsNeverApplied) {
  REQUIRE_TOOL("/usr/bin/setpriv");
  struct Case {
    const char* what;
    unsigned exe_owner;
    unsigned runner;
    unsigned planter;
    unsigned mode;
    Content content;
    bool second_link = false;  // a hard link of the journal beside it
  };
  std::vector<Case> cases;
  for (unsigned victim : {ROOT, VICTIM}) {
    cases.push_back({"another user's garbage", victim, victim, ATTACKER, 0644, Content::garbage});
    cases.push_back(
        {"another user's header alone", victim, victim, ATTACKER, 0644, Content::header_only});
    cases.push_back(
        {"another user's whole journal", victim, victim, ATTACKER, 0644, Content::hostile});
    cases.push_back({"another user's whole journal, unreadable", victim, victim, ATTACKER, 0600,
                     Content::hostile});
    cases.push_back({"another user's whole FLJRNL01 journal", victim, victim, ATTACKER, 0644,
                     Content::hostile_v1});
  }
  const std::vector<Case> more = {
      // Root runs on a user's EXE: a third user's journal is still refused.
      {"a third user's journal on a user's EXE", VICTIM, ROOT, ATTACKER, 0644, Content::hostile},
      {"the run's own journal, unreadable", VICTIM, VICTIM, VICTIM, 0200, Content::own},
      {"the run's own journal, group-writable", ROOT, ROOT, ROOT, 0620, Content::own},
      {"the run's own journal, writable by others", ROOT, ROOT, ROOT, 0602, Content::own},
      {"the run's own journal, 0666", VICTIM, VICTIM, VICTIM, 0666, Content::own},
      {"the run's own garbage, writable by others", ROOT, ROOT, ROOT, 0666, Content::garbage},
      {"the run's own journal with a second link", ROOT, ROOT, ROOT, 0600, Content::own, true},
      {"a user's journal with a second link", VICTIM, VICTIM, VICTIM, 0600, Content::own, true},
      // 1.2.0 made its journals 0666 less the umask: one that a group or
      // others can write is refused like any other, however well it fits.
      {"the run's own FLJRNL01 journal, 0664", VICTIM, VICTIM, VICTIM, 0664, Content::own_v1},
      {"the run's own FLJRNL01 journal, 0646", VICTIM, VICTIM, VICTIM, 0646, Content::own_v1},
      {"root's own FLJRNL01 journal, 0664", ROOT, ROOT, ROOT, 0664, Content::own_v1},
      {"root's own FLJRNL01 journal, 0646", ROOT, ROOT, ROOT, 0646, Content::own_v1},
      {"a user's rewritten FLJRNL01 journal, 0664", VICTIM, VICTIM, VICTIM, 0664,
       Content::hostile_v1},
      {"the EXE owner's FLJRNL01 journal, 0664, on a root run", VICTIM, ROOT, VICTIM, 0664,
       Content::hostile_v1},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  for (const auto& c : cases) {
    for (const bool dry : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + ", run by " + std::to_string(c.runner) +
                   (dry ? ", dry run" : ""));
      harness::SharedDir shared;
      lay(shared, c.exe_owner);
      const std::string leaf = journalName(identityOf(shared.path / "game.exe"));
      plant(shared, leaf, contentFor(c.content, shared.path / "game.exe"), c.planter, c.mode);
      if (c.second_link) {
        harness::fs::create_hard_link(shared.path / leaf, shared.path / "kept.jnl");
      }
      const Files before = shared.files();
      const std::string owned = ownership(shared.path / leaf);
      std::vector<std::string> args{"game.exe,1a2,f000"};
      if (dry) args.insert(args.begin(), "-n");
      expectRun(runAs(shared, c.runner, args), 1,
                REPORT + LISTING + progress("game.exe", dry) + notOwn(leaf));
      EXPECT_EQ(shared.files(), before);
      EXPECT_EQ(ownership(shared.path / leaf), owned);
    }
  }
}

// The journals that are trusted: the run's own, the EXE owner's when root
// runs, a FLJRNL01 journal that only its owner can write, one recorded under
// another name, and one reached through a hard link of the EXE in the same
// directory. A dry run names the interrupted patch and changes nothing; the
// real run puts the table back, says so under the name it was given, and
// patches.
TEST(FarlinkTrust, OwnJournalIsRolledBackUnderAnyNameOfTheExe) {
  REQUIRE_TOOL("/usr/bin/setpriv");
  struct Case {
    const char* what;
    unsigned exe_owner;
    unsigned runner;
    unsigned mode;
    std::string journal;  // the journal's bytes from the EXE's path and name, when special
    std::string operand = "game.exe";
    std::string recorded = "game.exe";
    bool v1 = false;
  } cases[] = {
      {"root's own, 0600", ROOT, ROOT, 0600, ""},
      {"root's own, readable by all", ROOT, ROOT, 0644, ""},
      {"a user's own", VICTIM, VICTIM, 0600, ""},
      {"the EXE owner's, on a root run", VICTIM, ROOT, 0600, ""},
      {"FLJRNL01, 0644", ROOT, ROOT, 0644, "", "game.exe", "game.exe", true},
      {"a user's FLJRNL01, 0644", VICTIM, VICTIM, 0644, "", "game.exe", "game.exe", true},
      {"the EXE owner's FLJRNL01, 0600, on a root run", VICTIM, ROOT, 0600, "", "game.exe",
       "game.exe", true},
      {"recorded under another name", ROOT, ROOT, 0600, "", "game.exe", "other.exe"},
      {"through a hard link", ROOT, ROOT, 0600, "", "game2.exe", "game.exe"},
      {"a user's, through a hard link", VICTIM, VICTIM, 0600, "", "game2.exe", "game.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", run by " + std::to_string(c.runner));
    harness::SharedDir shared;
    lay(shared, c.exe_owner);
    const path exe = shared.path / "game.exe";
    if (c.operand != "game.exe") harness::fs::create_hard_link(exe, shared.path / c.operand);
    const std::string leaf = journalName(identityOf(exe));
    const std::string journal = c.v1 ? journalBytes(identityOf(exe), 0x200, START, c.recorded,
                                                    exeBefore().substr(START, 10), "")
                                     : journalOf(exe, c.recorded);
    plant(shared, leaf, journal, c.exe_owner, c.mode);
    const Files torn = shared.files();
    expectRun(runAs(shared, c.runner, {"-n", c.operand + ",1a2,f000"}), 1,
              REPORT + LISTING + progress(c.operand, true) + "Interrupted patch of " + c.operand +
                  " not rolled back: run without --dry-run\n");
    EXPECT_EQ(shared.files(), torn);
    expectRun(runAs(shared, c.runner, {c.operand + ",1a2,f000"}), 0,
              REPORT + LISTING + progress(c.operand, false) +
                  "Rolled back an interrupted patch of " + c.operand + "\n" + SLOTS);
    Files after{{"game.ovl", Overlay{}.bytes()}, {"game.exe", exeAfter()}};
    if (c.operand != "game.exe") after[c.operand] = exeAfter();
    EXPECT_EQ(shared.files(), after);
  }
}

// A journal that is whole but not of the EXE as it is now, or whose tables
// are not whole stubs, is never applied, in either run.
TEST(FarlinkTrust, JournalNotOfTheExeAsItIsNowIsNeverApplied) {
  const std::string before = exeBefore().substr(START, 10);
  const std::string after = exeAfter().substr(START, 10);
  struct Case {
    const char* what;
    std::string exe;
    std::string (*journal)(Identity id, const std::string& before, const std::string& after);
  };
  std::string neither = tornExe();
  // A byte of the second stub that is neither its original nor its patched
  // value.
  for (int v = 0; v < 256; ++v) {
    if (static_cast<char>(v) != before[7] && static_cast<char>(v) != after[7]) {
      neither[START + 7] = static_cast<char>(v);
      break;
    }
  }
  std::string moved = tornExe();
  moved[START + 5] = static_cast<char>(0xe9);  // the second stub is no far jump now
  const Case cases[] = {
      {"a byte of the table is neither", neither,
       [](Identity id, const std::string& b, const std::string& a) {
         return journalBytes(id, 0x200, START, "game.exe", b, a);
       }},
      {"a table of 9 bytes", tornExe(),
       [](Identity id, const std::string& b, const std::string& a) {
         return journalBytes(id, 0x200, START, "game.exe", b.substr(0, 9), a.substr(0, 9));
       }},
      {"an original stub that is no far jump", exeAfter(),
       [](Identity id, const std::string& b, const std::string& a) {
         std::string o = b;
         o[5] = static_cast<char>(0xe9);
         return journalBytes(id, 0x200, START, "game.exe", o, a);
       }},
      {"a table past the EXE's end", tornExe(),
       [](Identity id, const std::string& b, const std::string& a) {
         return journalBytes(id, 0x200, 0x1fc, "game.exe", b, a);
       }},
      {"another EXE size", tornExe(),
       [](Identity id, const std::string& b, const std::string& a) {
         return journalBytes(id, 0x1ff, START, "game.exe", b, a);
       }},
      {"FLJRNL01, a stub position that is no far jump now", moved,
       [](Identity id, const std::string& b, const std::string&) {
         return journalBytes(id, 0x200, START, "game.exe", b, "");
       }},
      {"FLJRNL01, an original stub that is no far jump", tornExe(),
       [](Identity id, const std::string& b, const std::string&) {
         std::string o = b;
         o[0] = static_cast<char>(0xe9);
         return journalBytes(id, 0x200, START, "game.exe", o, "");
       }},
      {"FLJRNL01, a table of 9 bytes", tornExe(),
       [](Identity id, const std::string& b, const std::string&) {
         return journalBytes(id, 0x200, START, "game.exe", b.substr(0, 9), "");
       }},
  };
  for (const auto& c : cases) {
    for (const bool dry : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (dry ? ", dry run" : ""));
      Workspace ws(Overlay{}, c.exe);
      const Identity id = identityOf(ws.dir / "game.exe");
      const std::string leaf = journalName(id);
      ws.write(leaf, c.journal(id, before, after));
      ASSERT_EQ(::chmod((ws.dir / leaf).c_str(), 0600), 0);
      const Files files = ws.files();
      std::vector<std::string> args{"game.exe,1a2,f000"};
      if (dry) args.insert(args.begin(), "-n");
      expectRun(ws.farlink(args), 1, REPORT + LISTING + progress("game.exe", dry) + mismatch(leaf));
      EXPECT_EQ(ws.files(), files);
    }
  }
}

// The journal lies beside the name the EXE is patched by, and is looked for
// there only: a patch through a hard link in another directory neither sees
// an interrupted patch's journal nor is stopped by it. A later run through
// the first name finds the journal, and rolls back to its original table
// where the EXE's table holds only bytes of the journal's (the same patch
// was made), or refuses it (another one was).
TEST(FarlinkTrust, JournalIsLookedForBesideTheNameOnly) {
  for (const bool same_patch : {true, false}) {
    SCOPED_TRACE(same_patch ? "the same patch" : "another patch");
    harness::TempDir top;
    const path a = top / "a";
    const path b = top / "b";
    harness::fs::create_directory(a);
    harness::fs::create_directory(b);
    for (const path& dir : {a, b}) harness::writeFile(dir / "game.ovl", Overlay{}.bytes());
    harness::writeFile(a / "game.exe", tornExe());
    harness::fs::create_hard_link(a / "game.exe", b / "game.exe");
    const std::string leaf = journalName(identityOf(a / "game.exe"));
    harness::writeFile(a / leaf, journalOf(a / "game.exe"));
    ASSERT_EQ(::chmod((a / leaf).c_str(), 0600), 0);
    const std::uint16_t segment = same_patch ? 0xf000 : 0x1234;
    const std::string patched_b = fixture::patched(tornExe(), Overlay{}, START, segment);
    expectRun(harness::farlink(b, {"game.ovl", "game.exe,1a2," + fixture::hex(segment)}), 0,
              REPORT + LISTING + PROGRESS + fixture::slotLines(Overlay{}, START, segment));
    EXPECT_EQ(harness::snapshot(b),
              (Files{{"game.ovl", Overlay{}.bytes()}, {"game.exe", patched_b}}));
    EXPECT_EQ(harness::readFile(a / leaf), journalOf(a / "game.exe"));
    const auto r = harness::farlink(a, {"game.ovl", "game.exe,1a2,f000"});
    if (same_patch) {
      expectRun(r, 0, REPORT + LISTING + PROGRESS + ROLLED_BACK + SLOTS);
      EXPECT_EQ(harness::snapshot(a),
                (Files{{"game.ovl", Overlay{}.bytes()}, {"game.exe", exeAfter()}}));
    } else {
      expectRun(r, 1, REPORT + LISTING + PROGRESS + mismatch(leaf));
      EXPECT_EQ(harness::readFile(a / "game.exe"), patched_b);
    }
  }
}

// A patch killed once its table was on disk leaves the patched EXE and its
// journal. Another EXE copied over it (the same inode), or put in its place
// (a new inode, here given the journal as if the inode had come back), is
// never rolled back to the journal's bytes; the original copied back over it
// is, and the patch goes on.
TEST(FarlinkTrust, StaleJournalAppliesOnlyToTheExeItWasMadeFor) {
  Overlay other_ovl;
  other_ovl.offsets = {0x4321, 0x8765};
  // Stubs at the same place, jumping elsewhere.
  const std::string other = fixture::patched(exeBefore(), other_ovl, START, 0x1234);
  for (const bool replaced : {false, true}) {
    for (const bool dry : {false, true}) {
      SCOPED_TRACE(std::string(replaced ? "replaced" : "copied over") + (dry ? ", dry run" : ""));
      Workspace ws(Overlay{}, exeAfter());
      ws.write("other.exe", other);
      ws.write("orig.exe", exeBefore());
      std::string leaf = journalName(identityOf(ws.dir / "game.exe"));
      ws.write(leaf, journalOf(ws.dir / "game.exe"));
      ASSERT_EQ(::chmod((ws.dir / leaf).c_str(), 0600), 0);
      ASSERT_EQ(
          ws.shell(replaced ? "rm game.exe && cp other.exe game.exe" : "cp other.exe game.exe")
              .status,
          0);
      const std::string now = journalName(identityOf(ws.dir / "game.exe"));
      if (now != leaf) {
        // The inode did not repeat: the journal as it would lie had it done.
        harness::fs::remove(ws.dir / leaf);
        leaf = now;
        ws.write(leaf, journalOf(ws.dir / "game.exe"));
        ASSERT_EQ(::chmod((ws.dir / leaf).c_str(), 0600), 0);
      }
      const Files stale = ws.files();
      std::vector<std::string> args{"game.exe,1a2,f000"};
      if (dry) args.insert(args.begin(), "-n");
      expectRun(ws.farlink(args), 1, REPORT + LISTING + progress("game.exe", dry) + mismatch(leaf));
      EXPECT_EQ(ws.files(), stale);
      if (dry) continue;
      // The original back over it: the journal is of that EXE again.
      ASSERT_EQ(ws.shell("cp orig.exe game.exe").status, 0);
      expectRun(ws.farlink(args), 0, REPORT + LISTING + PROGRESS + ROLLED_BACK + SLOTS);
      EXPECT_EQ(ws.files(), (Files{{"game.ovl", Overlay{}.bytes()},
                                   {"game.exe", exeAfter()},
                                   {"other.exe", other},
                                   {"orig.exe", exeBefore()}}));
    }
  }
}

// What has the backup's name when a patch with -b begins.
enum class Shape {
  dangling_link,   // a symbolic link to nothing: the patch would run with no backup
  link_to_file,    // a symbolic link to another file of the runner's
  second_name,     // a second name (hard link) of another file of the runner's
  others_file,     // another user's file, planted in the sticky directory
  directory,       // an empty directory
  fifo,            // a FIFO, which no one writes to
  group_writable,  // the runner's own file, mode 0664
  other_writable,  // the runner's own file, mode 0646
  own,             // the runner's own file, mode 0644: an earlier run's backup
  exe_owners,      // the EXE owner's own file, mode 0600, on a root run
};

// Puts what `shape` names at game.exe.orig in the shared directory, the EXE
// being `exe_owner`'s and the run `runner`'s.
void layBackup(const harness::SharedDir& shared, Shape shape, unsigned runner, unsigned exe_owner) {
  const path backup = shared.path / "game.exe.orig";
  const auto other = [&] { plant(shared, "other.exe", "another file\n", runner, 0644); };
  switch (shape) {
    case Shape::dangling_link:
      harness::fs::create_symlink("nowhere", backup);
      harness::chownTo(backup, runner);
      break;
    case Shape::link_to_file:
      other();
      harness::fs::create_symlink("other.exe", backup);
      harness::chownTo(backup, runner);
      break;
    case Shape::second_name:
      other();
      harness::fs::create_hard_link(shared.path / "other.exe", backup);
      break;
    case Shape::others_file:
      plant(shared, "game.exe.orig", "the planter's bytes\n", ATTACKER, 0644);
      break;
    case Shape::directory:
      harness::fs::create_directory(backup);
      harness::chownTo(backup, runner);
      break;
    case Shape::fifo:
      ASSERT_EQ(::mkfifo(backup.c_str(), 0600), 0);
      harness::chownTo(backup, runner);
      break;
    case Shape::group_writable:
      plant(shared, "game.exe.orig", exeBefore(), runner, 0664);
      break;
    case Shape::other_writable:
      plant(shared, "game.exe.orig", exeBefore(), runner, 0646);
      break;
    case Shape::own:
      plant(shared, "game.exe.orig", exeBefore(), runner, 0644);
      break;
    case Shape::exe_owners:
      plant(shared, "game.exe.orig", exeBefore(), exe_owner, 0600);
      break;
  }
}

// What has the backup's name is judged before anything else may change, in
// a dry run too, by the rule that judges the journal: a regular file with
// one link, this user's or the EXE owner's, that no one else can write, is
// kept as the backup; anything else fails the run, every file as it was, an
// interrupted patch's journal not rolled back. The dry run says what the
// real run would do.
TEST(FarlinkTrust, ExistingBackupIsKeptOnlyWhereItCanBeTrusted) {
  REQUIRE_TOOL("/usr/bin/setpriv");
  struct Case {
    const char* what;
    Shape shape;
    unsigned exe_owner;
    unsigned runner;
    bool kept;
    bool torn = false;  // the EXE torn, with the journal that puts it back
  } cases[] = {
      {"a dangling link", Shape::dangling_link, VICTIM, VICTIM, false},
      {"a dangling link, root's", Shape::dangling_link, ROOT, ROOT, false},
      {"a link to a file", Shape::link_to_file, VICTIM, VICTIM, false},
      {"a second name of another file", Shape::second_name, VICTIM, VICTIM, false},
      {"a second name of another file, root's", Shape::second_name, ROOT, ROOT, false},
      {"another user's file", Shape::others_file, VICTIM, VICTIM, false},
      {"a third user's file, on a root run", Shape::others_file, VICTIM, ROOT, false},
      {"a directory", Shape::directory, VICTIM, VICTIM, false},
      {"a FIFO", Shape::fifo, VICTIM, VICTIM, false},
      {"a group-writable file", Shape::group_writable, VICTIM, VICTIM, false},
      {"a file others can write", Shape::other_writable, ROOT, ROOT, false},
      {"a dangling link, before a rollback", Shape::dangling_link, VICTIM, VICTIM, false, true},
      {"this user's own", Shape::own, VICTIM, VICTIM, true},
      {"root's own", Shape::own, ROOT, ROOT, true},
      {"the EXE owner's, on a root run", Shape::exe_owners, VICTIM, ROOT, true},
  };
  const std::string untrusted = "Backup game.exe.orig cannot be trusted, left as it is\n";
  for (const auto& c : cases) {
    for (const bool dry : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + ", run by " + std::to_string(c.runner) +
                   (dry ? ", dry run" : ""));
      harness::SharedDir shared;
      lay(shared, c.exe_owner);
      if (!c.torn) harness::writeFile(shared.path / "game.exe", exeBefore());
      if (c.torn) {
        const path exe = shared.path / "game.exe";
        plant(shared, journalName(identityOf(exe)), journalOf(exe), c.exe_owner, 0600);
      }
      layBackup(shared, c.shape, c.runner, c.exe_owner);
      const Files before = shared.files();
      const std::string owned = ownership(shared.path / "game.exe.orig");
      const auto r = runAs(shared, c.runner, {dry ? "-nb" : "-b", "game.exe,1a2,f000"});
      Files after = before;
      if (!c.kept) {
        expectRun(r, 1, REPORT + LISTING + progress("game.exe", dry) + untrusted);
      } else if (dry) {
        expectRun(r, 0,
                  REPORT + LISTING + progress("game.exe", true) +
                      "Backup game.exe.orig already exists, would be kept as it is\n" +
                      fixture::dryRunLines());
      } else {
        expectRun(r, 0,
                  REPORT + LISTING + progress("game.exe", false) +
                      "Backup game.exe.orig already exists, kept as it is\n" + SLOTS);
        after["game.exe"] = exeAfter();
      }
      EXPECT_EQ(shared.files(), after);
      EXPECT_EQ(ownership(shared.path / "game.exe.orig"), owned);
    }
  }
}

const trace::Plan PATCH{
    "-e trace=pwrite64,pwritev,pwritev2,write,fdatasync,fsync,close,unlink,unlinkat",
    "\"$FARLINK\" game.ovl game.exe,1a2,f000"};

void layTorn(const path& dir) {
  harness::writeFile(dir / "game.ovl", Overlay{}.bytes());
  harness::writeFile(dir / "game.exe", tornExe());
  const std::string leaf = journalName(identityOf(dir / "game.exe"));
  harness::writeFile(dir / leaf, journalOf(dir / "game.exe"));
  ASSERT_EQ(::chmod((dir / leaf).c_str(), 0600), 0);
}

void layClean(const path& dir) {
  harness::writeFile(dir / "game.ovl", Overlay{}.bytes());
  harness::writeFile(dir / "game.exe", exeBefore());
}

// The patch in a workspace that `lay` makes, with the calls that `steps`
// find made to fail with `error`.
harness::Result faultedPatch(const Workspace& ws, void (*lay)(const path&),
                             const std::vector<trace::Step>& steps, const std::string& error) {
  lay(ws.dir.path());
  return trace::faulted(ws.dir.path(), lay, PATCH, steps, "error=" + error).result;
}

// After a run that kept its journal, or lost it, the next run ends the work:
// it rolls back what the journal holds, and patches.
void nextRunPatches(const Workspace& ws, bool journal_kept) {
  expectRun(ws.farlink({"game.exe,1a2,f000"}), 0,
            REPORT + LISTING + PROGRESS + (journal_kept ? ROLLED_BACK : "") + SLOTS);
  EXPECT_EQ(ws.files(), (Files{{"game.ovl", Overlay{}.bytes()}, {"game.exe", exeAfter()}}));
}

using trace::FLUSHES;
using trace::UNLINKS;
using trace::WRITES;

// A rollback that cannot finish says how far it got: the bytes not back (the
// journal kept to put them back), or back but the journal not gone (and the
// patch not gone on with). The next run ends the work.
TEST(FarlinkTrust, RollbackThatCannotFinishSaysHowFarItGot) {
  REQUIRE_TOOL("/usr/bin/strace");
  struct Case {
    const char* what;
    std::vector<trace::Step> steps;
    const char* error;
    bool kept;        // the "kept" line, else the "could not be removed" one
    bool exe_back;    // the EXE holds its original bytes after the run
    bool journal_on;  // the journal is still there after the run
  } cases[] = {
      {"the write back", {{WRITES, "/game.exe>"}}, "EIO", true, false, true},
      {"the flush of the bytes written back", {{FLUSHES, "/game.exe>"}}, "EIO", true, true, true},
      {"the journal's removal", {{UNLINKS, ".jnl"}}, "EACCES", false, true, true},
      // The flush after the removal is the directory's.
      {"the directory's flush after the removal",
       {{UNLINKS, ".jnl", false}, {FLUSHES, ""}},
       "EIO",
       false,
       true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace ws;
    const auto r = faultedPatch(ws, layTorn, c.steps, c.error);
    const std::string leaf = journalName(identityOf(ws.dir / "game.exe"));
    expectRun(r, 1,
              REPORT + LISTING + PROGRESS +
                  (c.kept ? "Error writing file for patching: game.exe; its journal " + leaf +
                                " is kept to put it back\n"
                          : "Rolled back an interrupted patch of game.exe, but its journal " +
                                leaf + " could not be removed\n"));
    Files expected{{"game.ovl", Overlay{}.bytes()},
                   {"game.exe", c.exe_back ? exeBefore() : tornExe()}};
    if (c.journal_on) expected[leaf] = journalOf(ws.dir / "game.exe");
    EXPECT_EQ(ws.files(), expected);
    nextRunPatches(ws, c.journal_on);
  }
}

// "Error writing file for patching" alone means the EXE is as it was. Where
// the table's write cannot be made to last and putting the original back
// fails too, the run says that the journal is kept, and it is: whole, in the
// current format, root's with mode 0600, and the next run rolls it back.
TEST(FarlinkTrust, FailedWriteWhoseUndoFailsKeepsTheJournal) {
  REQUIRE_TOOL("/usr/bin/strace");
  const trace::Step write{WRITES, "/game.exe>", false};
  const trace::Step flush{FLUSHES, "/game.exe>", false};
  const auto failing = [](trace::Step s) {
    s.fail = true;
    return s;
  };
  struct Case {
    const char* what;
    std::vector<trace::Step> steps;
    bool kept;
    std::string exe;  // the EXE after the run
  } cases[] = {
      {"the table's flush, then the write back",
       {write, failing(flush), failing(write)},
       true,
       exeAfter()},
      {"the table's flush, then the flush of the write back",
       {write, failing(flush), write, failing(flush)},
       true,
       exeBefore()},
      {"the EXE's close, then the write back",
       {write, flush, {{"close"}, "/game.exe>"}, failing(write)},
       true,
       exeAfter()},
      {"the table's flush alone, put back", {write, failing(flush)}, false, exeBefore()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace ws;
    const auto r = faultedPatch(ws, layClean, c.steps, "EIO");
    const std::string leaf = journalName(identityOf(ws.dir / "game.exe"));
    expectRun(r, 1,
              REPORT + LISTING + PROGRESS + SLOTS + "Error writing file for patching: game.exe" +
                  (c.kept ? "; its journal " + leaf + " is kept to put it back\n" : "\n"));
    Files expected{{"game.ovl", Overlay{}.bytes()}, {"game.exe", c.exe}};
    if (c.kept) {
      expected[leaf] = journalOf(ws.dir / "game.exe");
      EXPECT_EQ(ownership(ws.dir / leaf), "0 600 1");  // root's, 0600, one link
    }
    EXPECT_TRUE(harness::sameBytes(ws.exe(), c.exe));
    EXPECT_EQ(ws.files(), expected);
    nextRunPatches(ws, c.kept);
  }
}

}  // namespace

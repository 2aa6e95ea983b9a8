// The edges of the rules that keep a user's EXE whole while farlink patches
// it: how far an interrupted patch's journal may reach into the EXE (to its
// last byte, not a byte past it, nor around 2^64), the kinds of lock another
// process may hold (a shared one stops a run as an exclusive one does, a
// record lock of the other kind does not meet it) and the lock a run holds
// itself, and the signals held while the EXE changes: each of them, at the
// first and the last call the hold spans and just before it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "posix_fixture.h"
#include "support/harness.h"
#include "support/strace.h"

namespace {

using fixture::exeAfter;
using fixture::exeBefore;
using fixture::Identity;
using fixture::identityOf;
using fixture::journalName;
using fixture::le;
using fixture::LISTING;
using fixture::Overlay;
using fixture::PROGRESS;
using fixture::REPORT;
using fixture::SLOTS;
using harness::expectRun;
using harness::Files;
using Workspace = fixture::OverlayWorkspace;

const std::string PATCH = "game.exe,1a2,f000";
const std::string PATCH_OUT = REPORT + LISTING + PROGRESS + SLOTS;
const std::string ROLLED_BACK = "Rolled back an interrupted patch of game.exe\n";
const std::string DRY_REFUSED =
    "Interrupted patch of game.exe not rolled back: run without --dry-run\n";

// The default EXE (0x200 bytes) with two stubs more at its very end, at
// 0x1f6 and 0x1fb: the second one's last byte is the EXE's last.
constexpr std::size_t END_TABLE = 0x1f6;
std::string withEndStubs(std::string exe) {
  exe[END_TABLE] = exe[END_TABLE + 5] = '\xea';
  return exe;
}

// `exe` with the `n` bytes from `at` of `from`.
std::string spliced(std::string exe, const std::string& from, std::size_t at, std::size_t n) {
  exe.replace(at, n, from, at, n);
  return exe;
}

// A journal in the current format, field by field as journal.h lays it out,
// of the EXE `id` of `exe_size` bytes: a table of `original` at `offset`,
// which the patch was writing as `patched`.
std::string journal(Identity id, std::uint64_t exe_size, std::uint64_t offset,
                    const std::string& original, const std::string& patched) {
  const std::string j = "FLJRNL02" + le(id.device, 8) + le(id.inode, 8) + le(exe_size, 8) +
                        le(offset, 8) + le(original.size(), 4) + le(8, 2) + "game.exe" + original +
                        patched;
  return j + le(fixture::crc32(j), 4);
}

// A journal's table may end at the EXE's last byte and no further; an empty
// one may lie at the EXE's very end, not past it; an offset near 2^64 does
// not wrap around to a table inside the EXE. A journal within the bounds is
// rolled back (a dry run refuses it); one past them is never applied, in
// either run, and both files stay as they are.
TEST(FarlinkEdges, HowFarAJournalMayReach) {
  const std::string base = withEndStubs(exeBefore());
  // The end table as an interrupted patch leaves it: the first of its two
  // stubs written, jumping to 1111:2222.
  std::string end_patched = base;
  for (std::size_t at : {END_TABLE, END_TABLE + 5}) {
    end_patched.replace(at + 1, 4, le(0x2222, 2) + le(0x1111, 2));
  }
  const std::string torn = spliced(base, end_patched, END_TABLE, 5);
  const std::string original = base.substr(END_TABLE, 10);
  const std::string patched = end_patched.substr(END_TABLE, 10);
  const std::string after = fixture::patched(base, Overlay{}, fixture::START, 0xf000);
  constexpr std::uint64_t MOST = ~std::uint64_t{0};
  struct Case {
    const char* what;
    std::string exe;
    std::uint64_t offset;
    std::string original, patched;
    bool applied;
  } cases[] = {
      {"a table that ends at the last byte", torn, END_TABLE, original, patched, true},
      {"a table that ends a byte past it", torn, END_TABLE + 1, original, patched, false},
      {"an empty table at the end", base, 0x200, "", "", true},
      {"an empty table a byte past it", base, 0x201, "", "", false},
      {"an offset that wraps around to 5", torn, MOST - 4, original, patched, false},
      {"the largest offset", base, MOST, "", "", false},
  };
  for (const auto& c : cases) {
    for (const bool dry : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (dry ? ", dry run" : ""));
      Workspace ws(Overlay{}, c.exe);
      const Identity id = identityOf(ws.dir / "game.exe");
      const std::string name = journalName(id);
      ws.write(name, journal(id, 0x200, c.offset, c.original, c.patched));
      const Files before = ws.files();
      const auto r = ws.farlink(dry ? std::vector<std::string>{"-n", PATCH} : std::vector{PATCH});
      const std::string head = REPORT + LISTING + (dry ? fixture::DRY_PROGRESS : PROGRESS);
      if (!c.applied) {
        expectRun(
            r, 1,
            head + "Journal " + name + " does not match the file for patching, left as it is\n");
        EXPECT_EQ(ws.files(), before);
      } else if (dry) {
        expectRun(r, 1, head + DRY_REFUSED);
        EXPECT_EQ(ws.files(), before);
      } else {
        expectRun(r, 0, head + ROLLED_BACK + SLOTS);
        EXPECT_EQ(ws.files(), (Files{{"game.ovl", Overlay{}.bytes()}, {"game.exe", after}}));
      }
    }
  }
}

// A lock another process holds on the EXE stops every form that opens it, a
// shared one as an exclusive one does, and through any name of the file;
// the run fails at once and changes nothing.
TEST(FarlinkEdges, SharedLockHeldElsewhereStopsTheRun) {
  for (const char* held_through : {"game.exe", "other-name.exe"}) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{PATCH}, {"-n", PATCH}, {"-b", PATCH}}) {
      SCOPED_TRACE(std::string(held_through) + " " + args[0]);
      Workspace ws(Overlay{}, exeBefore());
      harness::fs::create_hard_link(ws.dir / "game.exe", ws.dir / "other-name.exe");
      const Files before = ws.files();
      const int fd = ::open((ws.dir / held_through).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::flock(fd, LOCK_SH), 0);
      // A run that waited for the lock would wait for ever: `timeout` ends
      // it (status 124), so that the test fails instead.
      std::string command = "exec timeout 10 \"$FARLINK\" game.ovl";
      for (const std::string& a : args) command += " " + a;
      const auto r = ws.shell(command);
      ::close(fd);
      expectRun(r, 1,
                REPORT + LISTING + (args[0] == "-n" ? fixture::DRY_PROGRESS : PROGRESS) +
                    "File is locked by another run: game.exe\n");
      EXPECT_EQ(ws.files(), before);
    }
  }
}

// The lock is flock's: a POSIX record lock (fcntl), which Linux keeps apart
// from it, is no lock of another run, and the patch goes on.
TEST(FarlinkEdges, RecordLockOfTheOtherKindIsNotMet) {
  Workspace ws(Overlay{}, exeBefore());
  const int fd = ::open((ws.dir / "game.exe").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_SETLK, &whole), 0);
  expectRun(ws.shell("exec timeout 10 \"$FARLINK\" game.ovl " + PATCH), 0, PATCH_OUT);
  ::close(fd);
  EXPECT_TRUE(harness::sameBytes(ws.exe(), exeAfter()));
}

// The lock a run takes is exclusive, and held from before the slot lines:
// while the run is held up printing them (no one reads its output), another
// process cannot even take a shared lock. Then the run ends as ever.
TEST(FarlinkEdges, RunHoldsAnExclusiveLock) {
  REQUIRE_TOOL("/usr/bin/flock");
  Overlay o;
  o.first_slot = 0;
  // Slot lines far beyond what a pipe holds.
  o.offsets.resize(3000);
  for (std::size_t k = 0; k < o.offsets.size(); ++k) {
    o.offsets[k] = static_cast<std::uint16_t>(k * 13);
  }
  const std::string exe = fixture::makeExe(3000 * 5 + 16, 0, 3000);
  for (const auto& [option, slot_line] :
       {std::pair<std::string, std::string>{"", "Patching slot "}, {"-n ", "Slot "}}) {
    SCOPED_TRACE(option);
    Workspace ws(o, exe);
    expectRun(ws.shell("\"$FARLINK\" game.ovl " + option +
                       "game.exe,0,f000 | { while IFS= read -r line && [[ $line != '" + slot_line +
                       "'* ]]; do :; done; flock -s -n game.exe true; echo \"shared lock: $?\"; "
                       "cat >/dev/null; }; echo \"status ${PIPESTATUS[0]}\""),
              0, "shared lock: 1\nstatus 0\n");
    const std::string now = ws.exe();
    EXPECT_TRUE(now == (option.empty() ? fixture::patched(exe, o, 0, 0xf000) : exe));
  }
}

struct Signal {
  const char* name;
  int number;
};
// The signals that end a process by default and wait while the EXE changes;
// SIGXFSZ, ignored from the run's first write of a file to its last, never
// ends it then.
const Signal HELD[] = {{"HUP", SIGHUP},   {"INT", SIGINT},   {"QUIT", SIGQUIT}, {"TERM", SIGTERM},
                       {"PIPE", SIGPIPE}, {"ALRM", SIGALRM}, {"USR1", SIGUSR1}, {"USR2", SIGUSR2}};
const Signal IGNORED = {"XFSZ", SIGXFSZ};

// A run whose core files, were SIGQUIT to make one, are none.
const std::string NO_CORE = "ulimit -c 0; ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" exec";

// Each held signal, sent by strace at a call of the patch's write: from the
// journal's flush, the first call of the hold, through the table's write to
// the flush of the directory once the journal is gone, the last, the run
// goes on until the table is whole and on disk, then ends by the signal; at
// the journal's write, before the hold, it ends the run at once, the EXE as
// it was (the journal's file, unnamed, goes with it). SIGXFSZ ends the run
// at none of them.
TEST(FarlinkEdges, SignalsHeldWhileTheTableIsWritten) {
  REQUIRE_TOOL("/usr/bin/strace");
  struct Point {
    const char* what;
    trace::Step step;
    bool held;
  } points[] = {
      {"the journal's write, before the hold", {{"pwrite64"}, ""}, false},
      {"the journal's flush, the hold's first call", {{"fdatasync"}, ""}, true},
      {"the table's write", {{"pwrite64"}, "/game.exe>"}, true},
      {"the directory's flush after the journal's removal, its last",
       {{"fsync"}, "", true, 2},
       true},
  };
  std::vector<Signal> signals(std::begin(HELD), std::end(HELD));
  signals.push_back(IGNORED);
  for (const auto& p : points) {
    for (const Signal& s : signals) {
      SCOPED_TRACE(std::string(s.name) + " at " + p.what);
      Workspace ws(Overlay{}, exeBefore());
      const auto r = fixture::faultedFarlink(ws, "pwrite64,fdatasync,fsync", {PATCH}, {p.step},
                                             std::string("signal=") + s.name, NO_CORE);
      const Files patched{{"game.ovl", Overlay{}.bytes()}, {"game.exe", exeAfter()}};
      if (s.number == SIGXFSZ) {
        expectRun(r.result, 0, PATCH_OUT);
        EXPECT_EQ(ws.files(), patched);
      } else if (p.held) {
        expectRun(r.result, 128 + s.number, PATCH_OUT);
        EXPECT_EQ(ws.files(), patched);
      } else {
        expectRun(r.result, 128 + s.number, REPORT + LISTING + PROGRESS);
        EXPECT_EQ(ws.files(), (Files{{"game.ovl", Overlay{}.bytes()}, {"game.exe", exeBefore()}}));
      }
    }
  }
}

// The same signals while a rollback puts a torn EXE's bytes back: the run
// ends by the signal once the EXE is whole again and its journal gone,
// before the line that tells of it.
TEST(FarlinkEdges, SignalsHeldWhileARollbackWrites) {
  REQUIRE_TOOL("/usr/bin/strace");
  std::vector<Signal> signals(std::begin(HELD), std::end(HELD));
  signals.push_back(IGNORED);
  for (const Signal& s : signals) {
    SCOPED_TRACE(s.name);
    // Each directory its own torn EXE and journal, whose name and bytes hold
    // the EXE's inode: the plain trace's copy, and the run's.
    const trace::Lay lay = [](const harness::fs::path& dir) {
      harness::writeFile(dir / "game.ovl", Overlay{}.bytes());
      harness::writeFile(dir / "game.exe", fixture::tornExe());
      harness::writeFile(dir / journalName(identityOf(dir / "game.exe")),
                         fixture::journalOf(dir / "game.exe"));
    };
    Workspace ws;
    lay(ws.dir.path());
    // The rollback's write is the run's first to the EXE.
    const trace::Plan plan{"-e trace=pwrite64", trace::command("FARLINK", {"game.ovl", PATCH}),
                           NO_CORE};
    const auto r = trace::faulted(ws.dir.path(), lay, plan, {{{"pwrite64"}, "/game.exe>"}},
                                  std::string("signal=") + s.name);
    if (s.number == SIGXFSZ) {
      expectRun(r.result, 0, REPORT + LISTING + PROGRESS + ROLLED_BACK + SLOTS);
      EXPECT_EQ(ws.files(), (Files{{"game.ovl", Overlay{}.bytes()}, {"game.exe", exeAfter()}}));
    } else {
      expectRun(r.result, 128 + s.number, REPORT + LISTING + PROGRESS);
      EXPECT_EQ(ws.files(), (Files{{"game.ovl", Overlay{}.bytes()}, {"game.exe", exeBefore()}}));
    }
  }
}

}  // namespace

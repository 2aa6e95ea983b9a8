// farlink's new files (the journal, the backup, patch.idc) and the EXE's
// write against the system's limits: a file-size limit (RLIMIT_FSIZE) with
// SIGXFSZ at its default, a file system filled a page at a time, no /proc to
// name an unnamed file through, and a directory where patch.idc would go. A
// run that cannot finish fails before anything changes, with the one line of
// the write that could not be made; its dry run foresees the same line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "posix_fixture.h"
#include "support/harness.h"

namespace {

using fixture::DRY_PROGRESS;
using fixture::exeAfter;
using fixture::exeBefore;
using fixture::IDC_DRY_RUN;
using fixture::IDC_LINE;
using fixture::LISTING;
using fixture::Overlay;
using fixture::PROGRESS;
using fixture::REPORT;
using fixture::SCRIPT;
using fixture::SLOTS;
using fixture::SmallTmpfs;
using harness::expectRun;
using harness::Files;
using Workspace = fixture::OverlayWorkspace;

const std::string JOURNAL_FAILS = "Unable to write journal for patching: game.exe\n";
const std::string BACKUP_FAILS = "Unable to write backup game.exe.orig\n";
const std::string EXE_FAILS = "Error writing file for patching: game.exe\n";
const std::string SCRIPT_FAILS = "Unable to write patch.idc\n";
const std::string BACKUP_WRITTEN = "Backup written to game.exe.orig\n";
const std::string BACKUP_WOULD = "Backup would be written to game.exe.orig\n";

// `args` joined for a shell, each in single quotes.
std::string quoted(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += " '" + a + "'";
  return s;
}

// farlink game.ovl <args> in `ws` under a file-size limit that `limit` (a
// command that runs the rest under it) sets, SIGXFSZ at its default, and
// standard output a pipe (a limit would stop the writes to a file). strace
// follows the limit's setting into farlink's start, and shows that the limit
// (`shown` as strace prints it) was in force when farlink began.
harness::Result underLimit(const Workspace& ws, const std::string& limit, const std::string& shown,
                           const std::vector<std::string>& args) {
  harness::TempDir traces;
  const std::string trace = (traces / "trace").string();
  const auto r = ws.shell(
      "trap - XFSZ; ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" "
      "/usr/bin/strace -f -o " +
      trace + " -e trace=prlimit64,setrlimit,execve " + limit + " \"$FARLINK\" game.ovl" +
      quoted(args) + " | cat; exit \"${PIPESTATUS[0]}\"");
  const std::string t = harness::readFile(trace);
  const auto set = t.find("RLIMIT_FSIZE, {rlim_cur=" + shown + ", rlim_max=" + shown + "}");
  EXPECT_NE(set, std::string::npos) << "the limit was not set:\n" << t;
  EXPECT_NE(t.find("execve(\"" FARLINK_BIN "\"", set == std::string::npos ? 0 : set),
            std::string::npos)
      << "farlink did not start under the limit:\n"
      << t;
  return r;
}

// Under a file-size limit every write of the run is foreseen: the journal
// (46 + 8 + 2 * 10 + 4 = 78 bytes), the backup (512), the EXE's table (up
// to 0x1b6 = 438) and patch.idc (127). A limit one byte short of any of
// them fails the run at that write's line and status 1, never SIGXFSZ,
// before anything changes; one byte more lets it through. The dry run
// fails, or passes, alike.
TEST(FarlinkLimits, FileSizeLimitFailsTheRunBeforeAnyChange) {
  REQUIRE_TOOL("/usr/bin/strace");
  REQUIRE_TOOL("/usr/bin/prlimit");
  enum class After { unchanged, patched, backed_up, scripted };
  struct Case {
    std::uint64_t limit;
    std::vector<std::string> args;
    std::string tail;  // the output after the listing
    After after = After::unchanged;
  };
  const std::vector<std::string> patch{"game.exe,1a2,f000"};
  const auto with = [&](std::vector<std::string> options) {
    options.insert(options.end(), patch.begin(), patch.end());
    return options;
  };
  const std::vector<std::string> idc{"idc,1a2,f000"};
  const std::vector<std::string> idc_dry{"-n", "idc,1a2,f000"};
  const Case cases[] = {
      {0, patch, PROGRESS + JOURNAL_FAILS},
      {0, with({"-b"}), PROGRESS + JOURNAL_FAILS},
      {0, with({"-n"}), DRY_PROGRESS + JOURNAL_FAILS},
      {0, with({"-nb"}), DRY_PROGRESS + JOURNAL_FAILS},
      {0, idc, IDC_LINE + SCRIPT_FAILS},
      {0, idc_dry, SCRIPT_FAILS},
      {77, patch, PROGRESS + JOURNAL_FAILS},
      {77, with({"-n"}), DRY_PROGRESS + JOURNAL_FAILS},
      {78, patch, PROGRESS + EXE_FAILS},
      {78, with({"-n"}), DRY_PROGRESS + EXE_FAILS},
      {78, with({"-b"}), PROGRESS + BACKUP_FAILS},
      {78, with({"-nb"}), DRY_PROGRESS + BACKUP_FAILS},
      {0x1b0, patch, PROGRESS + EXE_FAILS},
      {0x1b0, with({"-n"}), DRY_PROGRESS + EXE_FAILS},
      {0x1b0, with({"-b"}), PROGRESS + BACKUP_FAILS},
      {437, patch, PROGRESS + EXE_FAILS},
      {437, with({"-n"}), DRY_PROGRESS + EXE_FAILS},
      {438, patch, PROGRESS + SLOTS, After::patched},
      {438, with({"-n"}), DRY_PROGRESS + fixture::dryRunLines()},
      {511, with({"-b"}), PROGRESS + BACKUP_FAILS},
      {511, with({"-nb"}), DRY_PROGRESS + BACKUP_FAILS},
      {512, with({"-b"}), PROGRESS + BACKUP_WRITTEN + SLOTS, After::backed_up},
      {512, with({"-nb"}), DRY_PROGRESS + BACKUP_WOULD + fixture::dryRunLines()},
      {126, idc, IDC_LINE + SCRIPT_FAILS},
      {126, idc_dry, SCRIPT_FAILS},
      {127, idc, IDC_LINE, After::scripted},
      {127, idc_dry, IDC_DRY_RUN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + quoted(c.args));
    Workspace ws(Overlay{}, exeBefore());
    Files after = ws.files();
    if (c.after == After::patched || c.after == After::backed_up) after["game.exe"] = exeAfter();
    if (c.after == After::backed_up) after["game.exe.orig"] = exeBefore();
    if (c.after == After::scripted) after["patch.idc"] = SCRIPT;
    const std::string n = std::to_string(c.limit);
    const bool passes = c.after != After::unchanged || c.tail.find("Dry run:") != std::string::npos;
    expectRun(underLimit(ws, "prlimit --fsize=" + n, n, c.args), passes ? 0 : 1,
              REPORT + LISTING + c.tail);
    EXPECT_EQ(ws.files(), after);
  }
  // bash's `ulimit -f` counts blocks of 1024 bytes: 0 is 0 all the same.
  for (const auto& [args, tail] :
       {std::pair{patch, PROGRESS + JOURNAL_FAILS}, std::pair{idc, IDC_LINE + SCRIPT_FAILS}}) {
    SCOPED_TRACE("ulimit -f 0" + quoted(args));
    Workspace ws(Overlay{}, exeBefore());
    const Files before = ws.files();
    expectRun(underLimit(ws, "bash -c 'ulimit -f 0 && exec \"$0\" \"$@\"'", "0", args), 1,
              REPORT + LISTING + tail);
    EXPECT_EQ(ws.files(), before);
  }
}

// Standard output, a file, under a file-size limit that ends inside a slot
// line, SIGXFSZ ignored (a parent's ignored signal stays ignored across
// exec): the line written only in part is output lost, and the patch it
// announces is not made. Status 1, the output cut at the limit, the EXE byte
// for byte as it was and no journal left; at the first slot line, a middle
// one and the last.
TEST(FarlinkLimits, SlotLineCutShortByAFileSizeLimitStopsThePatch) {
  REQUIRE_TOOL("/usr/bin/prlimit");
  Overlay o;
  o.offsets.resize(24);
  for (std::size_t k = 0; k < o.offsets.size(); ++k) {
    o.offsets[k] = static_cast<std::uint16_t>(0x111 * k + 5);
  }
  // The table ends at 0x1ac + 24 * 5 = 0x224, the journal is 298 bytes: both
  // well within a limit that falls after the listing's 24 lines.
  const std::string exe = fixture::makeExe(0x300, fixture::START, 24);
  const std::string full =
      fixture::reportAndListing(o) +
      "Patching file game.exe at offset 0x1ac, table len = 0x78 - end at 0x224\n" +
      fixture::slotLines(o, fixture::START, 0xf000);
  const std::size_t head = harness::firstLines(full, 36).size();  // up to the first slot line
  ASSERT_GT(head, exe.size());
  for (const std::size_t line : {1u, 12u, 24u}) {
    const std::size_t limit = harness::firstLines(full, 36 + line).size() - 7;
    SCOPED_TRACE("limit " + std::to_string(limit) + ", in slot line " + std::to_string(line));
    Workspace ws(o, exe);
    const Files before = ws.files();
    harness::TempDir capture;
    const std::string out = (capture / "out").string();
    expectRun(ws.shell("exec prlimit --fsize=" + std::to_string(limit) +
                       " \"$FARLINK\" game.ovl game.exe,1a2,f000 >" + out),
              1, "");
    // The limit cut the line: the fault fired where it was meant to.
    EXPECT_EQ(harness::readFile(out), full.substr(0, limit));
    EXPECT_EQ(ws.files(), before);
  }
}

// A tmpfs filled a page at a time, up to full, beside an EXE of 64 KiB: at
// every step the dry run and the real run agree, with and without a backup
// and for the script: both pass, or both fail with the same line before
// anything changes. The sweep passes through every way of failing: the
// backup that does not fit, then the journal or the script.
TEST(FarlinkLimits, FullDiskIsForeseenByTheDryRunAtEveryStep) {
  const std::string exe = fixture::makeExe(64 * 1024, fixture::START, 2);
  const std::string patched = fixture::patched(exe, Overlay{}, fixture::START, 0xf000);
  SmallTmpfs fs("size=160k");
  REQUIRE_MOUNT(fs);
  harness::writeFile(fs.path() / "game.ovl", Overlay{}.bytes());
  harness::writeFile(fs.path() / "game.exe", exe);
  struct Form {
    const char* what;
    std::vector<std::string> real;
    std::vector<std::string> dry;
    std::string real_head;  // the line before a failure's
    std::string dry_head;
    std::string real_done;  // the whole output after the listing, where it passes
    std::string dry_done;
    std::set<std::string> failures;  // the lines it may fail with
    int passed = 0;
    int failed = 0;
  } forms[] = {
      {"patch",
       {"game.ovl", "game.exe,1a2,f000"},
       {"game.ovl", "-n", "game.exe,1a2,f000"},
       PROGRESS,
       DRY_PROGRESS,
       PROGRESS + SLOTS,
       DRY_PROGRESS + fixture::dryRunLines(),
       {JOURNAL_FAILS}},
      {"backup",
       {"game.ovl", "-b", "game.exe,1a2,f000"},
       {"game.ovl", "-nb", "game.exe,1a2,f000"},
       PROGRESS,
       DRY_PROGRESS,
       PROGRESS + BACKUP_WRITTEN + SLOTS,
       DRY_PROGRESS + BACKUP_WOULD + fixture::dryRunLines(),
       {JOURNAL_FAILS, BACKUP_FAILS}},
      {"script",
       {"game.ovl", "idc,1a2,f000"},
       {"game.ovl", "-n", "idc,1a2,f000"},
       IDC_LINE,
       "",
       IDC_LINE,
       IDC_DRY_RUN,
       {SCRIPT_FAILS}},
  };
  const auto filler = fs.path() / "filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string page(4096, 'f');
  bool full = false;
  for (int step = 0; step < 100; ++step) {
    for (auto& f : forms) {
      SCOPED_TRACE(std::string(f.what) + ", filler of " + std::to_string(step) + " pages");
      const Files before = harness::snapshot(fs.path());
      const auto dry = harness::farlink(fs.path(), f.dry);
      EXPECT_EQ(harness::snapshot(fs.path()), before);
      const auto real = harness::farlink(fs.path(), f.real);
      if (real.status == 0) {
        ++f.passed;
        expectRun(real, 0, REPORT + LISTING + f.real_done);
        expectRun(dry, 0, REPORT + LISTING + f.dry_done);
        // Back as it was: the EXE rewritten in place, the new files gone.
        if (f.real_done != IDC_LINE) {
          EXPECT_TRUE(harness::sameBytes(harness::readFile(fs.path() / "game.exe"), patched));
          const int exe_fd = ::open((fs.path() / "game.exe").c_str(), O_WRONLY | O_CLOEXEC);
          ASSERT_EQ(::pwrite(exe_fd, exe.data(), exe.size(), 0), static_cast<ssize_t>(exe.size()));
          ::close(exe_fd);
        }
        harness::fs::remove(fs.path() / "game.exe.orig");
        harness::fs::remove(fs.path() / "patch.idc");
        EXPECT_EQ(harness::snapshot(fs.path()), before);
        continue;
      }
      ++f.failed;
      const std::string head = REPORT + LISTING + f.real_head;
      const std::string line = real.out.substr(std::min(head.size(), real.out.size()));
      EXPECT_EQ(f.failures.count(line), 1u) << real.out;
      expectRun(real, 1, head + line);
      expectRun(dry, 1, REPORT + LISTING + f.dry_head + line);
      EXPECT_EQ(harness::snapshot(fs.path()), before);
    }
    if (full) break;
    // The next page; a write short of one means the disk is full now.
    full = ::write(fd, page.data(), page.size()) != static_cast<ssize_t>(page.size());
  }
  ::close(fd);
  EXPECT_TRUE(full) << "the disk never filled";
  for (const auto& f : forms) {
    EXPECT_GT(f.passed, 0) << f.what;
    EXPECT_GT(f.failed, 0) << f.what;
  }
}

// Without /proc an unnamed file cannot be named through /proc/self/fd: the
// run makes its new files under short temporary names instead, and works
// just the same, for root and for a user without privilege, leaving no
// temporary file. /proc is unmounted in a mount namespace of the run's own.
TEST(FarlinkLimits, WithoutProcTheNewFilesStillGetTheirNames) {
  REQUIRE_TOOL("/usr/bin/setpriv");
  REQUIRE_NO_PROC();
  struct Form {
    std::vector<std::string> args;
    std::string tail;
    Files made;  // the files that change or appear
  } forms[] = {
      {{"game.exe,1a2,f000"}, PROGRESS + SLOTS, {{"game.exe", exeAfter()}}},
      {{"-b", "game.exe,1a2,f000"},
       PROGRESS + BACKUP_WRITTEN + SLOTS,
       {{"game.exe", exeAfter()}, {"game.exe.orig", exeBefore()}}},
      {{"idc,1a2,f000"}, IDC_LINE, {{"patch.idc", SCRIPT}}},
  };
  for (const unsigned runner : {0u, 65534u}) {
    for (const auto& f : forms) {
      SCOPED_TRACE("run by " + std::to_string(runner) + quoted(f.args));
      harness::SharedDir shared;
      harness::writeFile(shared.path / "game.ovl", Overlay{}.bytes());
      harness::writeFile(shared.path / "game.exe", exeBefore());
      harness::writeFile(shared.path / "patch.idc", "old\n");
      for (const char* name : {"game.ovl", "game.exe", "patch.idc"}) {
        harness::chownTo(shared.path / name, runner);
      }
      Files after = shared.files();
      for (const auto& [name, bytes] : f.made) after[name] = bytes;
      // Status 98 or 99: /proc could not be unmounted, or is still there.
      const auto r = harness::shellIn(
          shared.path,
          "exec unshare -m --propagation private sh -c "
          "'umount -l /proc || exit 98; test -e /proc/self && exit 99; exec \"$0\" \"$@\"' " +
              (runner == 0 ? "" : harness::asUser(runner)) + "\"$FARLINK\" game.ovl" +
              quoted(f.args));
      expectRun(r, 0, REPORT + LISTING + f.tail);
      EXPECT_EQ(shared.files(), after);
    }
  }
}

// A directory named patch.idc is never written into or replaced: the script
// fails with its line, and its dry run fails alike (with that line alone).
TEST(FarlinkLimits, PatchIdcThatIsADirectoryIsLeftAsItIs) {
  for (const bool dry : {false, true}) {
    SCOPED_TRACE(dry ? "dry run" : "real run");
    Workspace ws;
    std::filesystem::create_directory(ws.dir / "patch.idc");
    ws.write("patch.idc/kept", "kept\n");
    const Files before = ws.files();
    std::vector<std::string> args{"idc,1a2,f000"};
    if (dry) args.insert(args.begin(), "-n");
    expectRun(ws.farlink(args), 1, REPORT + LISTING + (dry ? "" : IDC_LINE) + SCRIPT_FAILS);
    EXPECT_EQ(ws.files(), before);
  }
}

}  // namespace

// farlink under real faults: standard output that cannot be written, a reader
// that goes away, failing writes and flushes of the EXE and of patch.idc, a
// file-size limit, signals, locks, links, a full disk and concurrent runs.
// Every run checks its status and output, and the EXE or patch.idc after it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "posix_fixture.h"
#include "support/harness.h"
#include "support/strace.h"

namespace {

using fixture::exeAfter;
using fixture::exeBefore;
using fixture::faultedFarlink;
using fixture::IDC_LINE;
using fixture::LISTING;
using fixture::makeExe;
using fixture::Overlay;
using fixture::PROGRESS;
using fixture::REPORT;
using fixture::SCRIPT;
using fixture::SLOTS;
using harness::expectRun;
using harness::Files;
using harness::firstLines;
using Workspace = fixture::OverlayWorkspace;

const std::string PATCH_OUT = REPORT + LISTING + PROGRESS + SLOTS;

// A write to standard output that fails at the n-th line ends the run there
// with status 1; no file changes from that point on. Standard output is a
// file of its own; each line is one write.
TEST(FarlinkFaults, LostOutputEndsTheRunBeforeAnyFileChanges) {
  REQUIRE_TOOL("/usr/bin/strace");
  struct Case {
    std::string op;
    std::size_t line;  // the line whose write fails
  } cases[] = {
      {"game.exe,1a2,f000", 1},  {"game.exe,1a2,f000", 12},  // the progress line
      {"game.exe,1a2,f000", 13}, {"game.exe,1a2,f000", 14},  // the slot lines
      {"idc,1a2,f000", 12},                                  // the console line
  };
  for (const auto& c : cases) {
    for (const char* error : {"ENOSPC", "EPIPE", "EBADF"}) {
      SCOPED_TRACE(c.op + " " + std::to_string(c.line) + " " + error);
      Workspace ws(Overlay{}, exeBefore());
      const Files before = ws.files();
      const std::string full = c.op[0] == 'i' ? REPORT + LISTING + IDC_LINE : PATCH_OUT;
      const auto r = trace::outputFaultAt(ws.dir.path(), "\"$FARLINK\" game.ovl " + c.op, c.line,
                                          std::string("error=") + error);
      expectRun(r.result, 1, "");
      EXPECT_EQ(r.out, firstLines(full, c.line - 1));
      EXPECT_EQ(ws.files(), before);
    }
  }
}

// With --json the document so far is written out before each write to a
// user's file, and a failed write of it stops the run there: before a
// rollback puts a torn EXE's bytes back (the first block), and before the
// patched table is written (the second). Status 1, every file as it was.
TEST(FarlinkFaults, LostJsonDocumentStopsTheRunBeforeTheFileWrite) {
  REQUIRE_TOOL("/usr/bin/strace");
  const trace::Step to_stdout{{"write"}, "(1<", true};
  struct Case {
    const char* what;
    bool torn;  // a torn EXE and its journal, which the run would roll back
    int block;  // the document's write that fails
  } cases[] = {{"before the rollback", true, 1}, {"before the table", false, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace ws(Overlay{}, c.torn ? fixture::tornExe() : exeBefore());
    if (c.torn) {
      ws.write(fixture::journalName(fixture::identityOf(ws.dir / "game.exe")),
               fixture::journalOf(ws.dir / "game.exe"));
    }
    const Files before = ws.files();
    trace::Step step = to_stdout;
    step.count = c.block;
    const auto r =
        faultedFarlink(ws, "write,pwrite64", {"--json", "game.exe,1a2,f000"}, {step}, "error=EIO");
    EXPECT_EQ(r.result.status, 1);
    EXPECT_EQ(r.result.err, "");
    EXPECT_EQ(ws.files(), before);
  }
}

// Standard output on /dev/full or closed, for every form: status 1, nothing
// written, no file touched.
TEST(FarlinkFaults, FullOrClosedStandardOutput) {
  for (const char* redirect : {">/dev/full", ">&-"}) {
    for (const char* op : {"", "game.exe,1a2,f000", "idc,1a2,f000"}) {
      SCOPED_TRACE(std::string(redirect) + " " + op);
      Workspace ws(Overlay{}, exeBefore());
      const Files before = ws.files();
      expectRun(ws.shell("\"$FARLINK\" game.ovl " + std::string(op) + " " + redirect +
                         "; echo \"status $?\""),
                0, "status 1\n");
      EXPECT_EQ(ws.files(), before);
    }
  }
}

// A reader that goes away early: SIGPIPE ends the run at its default, and
// gives status 1 when ignored; the EXE is untouched either way, since its
// slot lines come before the write.
TEST(FarlinkFaults, ReaderThatGoesAwayLeavesTheExe) {
  Overlay o;
  o.first_slot = 0;
  o.offsets.assign(20000, 0x1234);  // far more output than a pipe holds
  const std::string exe = makeExe(20000 * 5, 0, 20000);
  for (const auto& [trap, status] :
       {std::pair<std::string, std::string>{"", "141"}, {"trap '' PIPE; ", "1"}}) {
    for (const char* op : {"game.exe,0,f000", "idc,0,f000"}) {
      SCOPED_TRACE(trap + op);
      Workspace ws(o, exe);
      const Files before = ws.files();
      expectRun(ws.shell(trap + "\"$FARLINK\" game.ovl " + op +
                         " | head -c 100 >/dev/null; echo \"${PIPESTATUS[0]}\""),
                0, status + "\n");
      EXPECT_EQ(ws.files(), before);
    }
  }
}

// Faults on the EXE's own calls, its first write, flush or close: a write
// or a flush that fails is undone, and reported after the slot lines.
TEST(FarlinkFaults, FailedWriteOrFlushLeavesTheExeAsItWas) {
  REQUIRE_TOOL("/usr/bin/strace");
  for (const auto& [call, error] : {std::pair<std::string, std::string>{"pwrite64", "EIO"},
                                    {"pwrite64", "ENOSPC"},
                                    {"pwrite64", "EFBIG"},
                                    {"fdatasync", "EIO"},
                                    {"close", "EIO"}}) {
    SCOPED_TRACE(call + " " + error);
    Workspace ws(Overlay{}, exeBefore());
    expectRun(
        faultedFarlink(ws, call, {"game.exe,1a2,f000"}, {{{call}, "/game.exe>"}}, "error=" + error)
            .result,
        1, PATCH_OUT + "Error writing file for patching: game.exe\n");
    EXPECT_TRUE(harness::sameBytes(ws.exe(), exeBefore()));
  }
}

// A signal that arrives during the write waits until the EXE is whole: the
// run then ends by it, the EXE fully patched.
TEST(FarlinkFaults, SignalDuringTheWriteWaitsForTheWholeTable) {
  REQUIRE_TOOL("/usr/bin/strace");
  for (const auto& [signal, status] :
       {std::pair<std::string, int>{"TERM", 143}, {"INT", 130}, {"HUP", 129}}) {
    SCOPED_TRACE(signal);
    Workspace ws(Overlay{}, exeBefore());
    expectRun(faultedFarlink(ws, "pwrite64", {"game.exe,1a2,f000"}, {{{"pwrite64"}, "/game.exe>"}},
                             "signal=" + signal)
                  .result,
              status, PATCH_OUT);
    EXPECT_TRUE(harness::sameBytes(ws.exe(), exeAfter()));
  }
}

// Under a file-size limit that ends inside the stub table the run fails
// before the slot lines, and the EXE is not touched; with SIGXFSZ ignored or
// at its default alike (the run ignores it itself), never ended by it.
TEST(FarlinkFaults, FileSizeLimitInsideTheTable) {
  Overlay o;
  o.first_slot = 0;
  o.offsets.assign(300, 0);
  for (std::size_t i = 0; i < o.offsets.size(); ++i) {
    o.offsets[i] = static_cast<std::uint16_t>(i * 3);
  }
  // `ulimit -f 100` allows 102400 bytes; the table runs from 101900 to 103400.
  const std::size_t start = 101900;
  const std::string exe = makeExe(start + 1600, start, 300);
  const std::string out = fixture::reportAndListing(o) + "Patching file game.exe at offset 0x" +
                          fixture::hex(start) + ", table len = 0x5dc - end at 0x" +
                          fixture::hex(start + 1500) +
                          "\nError writing file for patching: game.exe\n";
  const std::string run = "\"$FARLINK\" game.ovl game.exe," + fixture::hex(start) + ",f000";
  for (const char* disposition : {"trap '' XFSZ; ", "trap - XFSZ; "}) {
    SCOPED_TRACE(disposition);
    Workspace ws(o, exe);
    const Files before = ws.files();
    expectRun(ws.shell(std::string("ulimit -f 100; ") + disposition + "exec " + run), 1, out);
    EXPECT_EQ(ws.files(), before);
  }
}

// A run on an EXE that another process holds locked fails at once, in every
// form that opens the EXE, and changes nothing; once the lock is released
// the same run patches.
TEST(FarlinkFaults, HeldLockFailsAtOnce) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"game.exe,1a2,f000"}, {"-n", "game.exe,1a2,f000"}, {"-b", "game.exe,1a2,f000"}}) {
    SCOPED_TRACE(args[0]);
    Workspace ws(Overlay{}, exeBefore());
    const Files before = ws.files();
    const int fd = ::open((ws.dir / "game.exe").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // A run that waited for the lock would wait forever: `timeout` ends it
    // (status 124) so that the test fails instead of hanging.
    std::string command = "exec timeout 10 \"$FARLINK\" game.ovl";
    for (const std::string& a : args) command += " " + a;
    const auto start = std::chrono::steady_clock::now();
    const auto r = ws.shell(command);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ::close(fd);  // releases the lock
    const std::string progress =
        args[0] == "-n" ? "Dry run on file game.exe at offset 0x1ac, table len = 0xa - "
                          "end at 0x1b6\n"
                        : PROGRESS;
    expectRun(r, 1, REPORT + LISTING + progress + "File is locked by another run: game.exe\n");
    EXPECT_EQ(ws.files(), before);
  }
  Workspace ws(Overlay{}, exeBefore());
  expectRun(ws.farlink({"game.exe,1a2,f000"}), 0, PATCH_OUT);
  EXPECT_TRUE(harness::sameBytes(ws.exe(), exeAfter()));
}

// A lock that cannot be taken at all (a file system without locks, a lock
// table that is full) is no lock to patch under: the run fails at once in
// every form that opens the EXE, and changes nothing.
TEST(FarlinkFaults, LockThatCannotBeTakenFailsTheRun) {
  REQUIRE_TOOL("/usr/bin/strace");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"game.exe,1a2,f000"}, {"-n", "game.exe,1a2,f000"}, {"-b", "game.exe,1a2,f000"}}) {
    SCOPED_TRACE(args[0]);
    Workspace ws(Overlay{}, exeBefore());
    const Files before = ws.files();
    const auto r = faultedFarlink(ws, "flock", args, {{{"flock"}, "/game.exe>"}}, "error=ENOLCK");
    expectRun(r.result, 1,
              REPORT + LISTING + (args[0] == "-n" ? fixture::DRY_PROGRESS : PROGRESS) +
                  "Error opening file for patching: game.exe\n");
    EXPECT_EQ(ws.files(), before);
  }
}

// patch.idc named by a symbolic or a hard link: the link is replaced by the
// new script, and what it led to is left alone.
TEST(FarlinkFaults, LinksNamedPatchIdcAreReplacedNotWrittenThrough) {
  Workspace sym;
  sym.write("target", "kept\n");
  std::filesystem::create_symlink("target", sym.dir / "patch.idc");
  expectRun(sym.farlink({"idc,1a2,f000"}), 0, REPORT + LISTING + IDC_LINE);
  EXPECT_EQ(sym.files(),
            (Files{{"game.ovl", Overlay{}.bytes()}, {"patch.idc", SCRIPT}, {"target", "kept\n"}}));

  Workspace hard;
  hard.write("patch.idc", "old\n");
  std::filesystem::create_hard_link(hard.dir / "patch.idc", hard.dir / "other");
  expectRun(hard.farlink({"idc,1a2,f000"}), 0, REPORT + LISTING + IDC_LINE);
  EXPECT_EQ(hard.files(),
            (Files{{"game.ovl", Overlay{}.bytes()}, {"other", "old\n"}, {"patch.idc", SCRIPT}}));
}

// The new script's mode is 0666 less the umask, whatever the old one had.
TEST(FarlinkFaults, ScriptModeFollowsTheUmask) {
  Workspace ws;
  ws.write("patch.idc", "old\n");
  std::filesystem::permissions(ws.dir / "patch.idc", std::filesystem::perms::owner_read);
  expectRun(ws.shell("umask 027; \"$FARLINK\" game.ovl idc,1a2,f000 >/dev/null; echo $?"), 0,
            "0\n");
  struct stat st;
  ASSERT_EQ(::stat((ws.dir / "patch.idc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ws.read("patch.idc"), SCRIPT);
}

// A failure at any step of writing the script leaves an old patch.idc as it
// was and no temporary file behind.
TEST(FarlinkFaults, FailedScriptWriteKeepsTheOldScript) {
  REQUIRE_TOOL("/usr/bin/strace");
  for (const auto& [call, error] : {std::pair<std::string, std::string>{"pwrite64", "EIO"},
                                    {"pwrite64", "ENOSPC"},
                                    {"fdatasync", "EIO"},
                                    {"rename", "EIO"}}) {
    SCOPED_TRACE(call + " " + error);
    Workspace ws;
    ws.write("patch.idc", "old\n");
    const Files before = ws.files();
    // The script's first such call: the new file's, or its rename to patch.idc.
    expectRun(faultedFarlink(ws, "openat," + call, {"idc,1a2,f000"},
                             {{{"openat"}, "O_TMPFILE", false}, {{call}, ""}}, "error=" + error)
                  .result,
              1, REPORT + LISTING + IDC_LINE + "Unable to write patch.idc\n");
    EXPECT_EQ(ws.files(), before);
  }
}

// A full disk: the old script stays whole, no temporary file is left.
TEST(FarlinkFaults, FullDiskKeepsTheOldScript) {
  harness::TempDir mount_point;
  if (::mount("tmpfs", mount_point.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
    if (harness::inCi()) FAIL() << "cannot mount a tmpfs";
    GTEST_SKIP() << "cannot mount a tmpfs here (not root?)";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount(path.c_str()); }
  } unmount{mount_point.path()};
  Overlay o;
  o.first_slot = 0;
  o.offsets.assign(5000, 0xabcd);  // about 290 KB of script
  harness::writeFile(mount_point / "game.ovl", o.bytes());
  harness::writeFile(mount_point / "patch.idc", "old\n");
  const Files before = harness::snapshot(mount_point.path());
  expectRun(harness::farlink(mount_point.path(), {"game.ovl", "idc,0,f000"}), 1,
            fixture::reportAndListing(o) +
                "Outputing patch commands to patch.idc, starting offset 0x0\n"
                "Unable to write patch.idc\n");
  EXPECT_EQ(harness::snapshot(mount_point.path()), before);
}

// Several runs at once in one directory: patch.idc ends up one run's whole
// script, and nothing else is left.
TEST(FarlinkFaults, ConcurrentScriptWritersLeaveOneWholeScript) {
  Overlay o;
  o.first_slot = 0;
  o.offsets.assign(20000, 0x1111);
  Workspace ws(o);
  std::vector<std::string> scripts;
  std::vector<std::unique_ptr<harness::Child>> runs;
  for (std::uint16_t segment = 1; segment <= 6; ++segment) {
    std::string script;
    for (std::size_t k = 0; k < o.offsets.size(); ++k) {
      script += "\t// slot 0x" + fixture::hex(k) + "\n\tPatchWord(0x" + fixture::hex(5 * k + 1) +
                ",0x1111);\n\tPatchWord(0x" + fixture::hex(5 * k + 3) + ",0x" +
                fixture::hex(segment) + ");\n";
    }
    scripts.push_back(script);
    runs.push_back(std::make_unique<harness::Child>(
        ws.dir.path(), FARLINK_BIN,
        std::vector<std::string>{"game.ovl", "idc,0," + fixture::hex(segment)}));
  }
  for (auto& r : runs) EXPECT_EQ(r->finish().status, 0);
  const Files after = ws.files();
  ASSERT_EQ(after.size(), 2u);
  const std::string& script = after.at("patch.idc");
  EXPECT_NE(std::find(scripts.begin(), scripts.end(), script), scripts.end());
}

const std::string SUMMARY_OUT =
    REPORT + LISTING + "Lowest offset 0x10, highest 0x1f4\nJump offsets end at 0x28\n";

// A read error anywhere in the overlay, the first read or the one that would
// meet its end, is an unreadable file, reported alone.
TEST(FarlinkFaults, ReadErrorIsReportedAlone) {
  REQUIRE_TOOL("/usr/bin/strace");
  Workspace ws;
  for (const int read : {1, 2}) {
    SCOPED_TRACE(read);
    expectRun(faultedFarlink(ws, "read", {"idc,1a2,f000"}, {{{"read"}, "/game.ovl>", true, read}},
                             "error=EIO")
                  .result,
              1, "Unable to open OVL file game.ovl\n");
  }
  EXPECT_EQ(ws.files().size(), 1u);
}

// A pipe, /dev/stdin and "-" are read as the file is.
TEST(FarlinkFaults, StandardInputAndPipes) {
  const std::string& report = SUMMARY_OUT;
  Workspace ws;
  expectRun(ws.shell("cat game.ovl | \"$FARLINK\" -"), 0, report);
  expectRun(ws.shell("cat game.ovl | \"$FARLINK\" /dev/stdin"), 0, report);
  expectRun(ws.shell("\"$FARLINK\" - < game.ovl"), 0, report);
  // A file named "-" is reached by another name.
  ws.write("-", Overlay{}.bytes());
  expectRun(harness::farlink(ws.dir.path(), {"./-"}), 0, report);
  // An empty standard input is a file too short for its header.
  expectRun(ws.shell("\"$FARLINK\" - < /dev/null"), 1, "OVL file too short for its header: -\n");
}

// The largest overlay, patched into an EXE with all its stubs, stays within
// 16 MiB of memory in every form.
TEST(FarlinkFaults, PeakMemoryOfTheLargestTable) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' own memory would be measured";
#endif
  Overlay o;
  o.first_slot = 0;
  o.offsets.assign(65535, 0x4321);
  Workspace ws(o, makeExe(65535 * 5, 0, 65535));
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"game.exe,0,f000"}, {"idc,0,f000"}}) {
    const auto r = ws.farlink(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_LT(r.max_rss_kib, 16 * 1024);
  }
}

}  // namespace

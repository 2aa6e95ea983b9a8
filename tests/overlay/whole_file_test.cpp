// Writing a file whole (the backup, the script, the journal) under real
// faults: a file system without unnamed files, where short temporary names
// stand in and none is left behind, a temporary name that something already
// has, an exclusive create that clashes, and a signal while the file is
// written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "posix_fixture.h"
#include "support/harness.h"

namespace {

using fixture::exeAfter;
using fixture::exeBefore;
using fixture::faultedFarlink;
using fixture::IDC_LINE;
using fixture::LISTING;
using fixture::NO_PROC;
using fixture::Overlay;
using fixture::PROGRESS;
using fixture::REPORT;
using fixture::SCRIPT;
using fixture::SLOTS;
using harness::expectRun;
using harness::Files;
using trace::Step;
using Workspace = fixture::OverlayWorkspace;

// Where the file system makes no unnamed files, the backup and the script
// are written under short temporary names, which fit beside the longest EXE
// name (250 characters and ".orig"), and which no run leaves behind.
TEST(FarlinkWholeFile, WithoutUnnamedFilesTemporaryNamesAreShortAndGone) {
  REQUIRE_TOOL("/usr/bin/strace");
  const std::string name(250, 'e');
  Workspace ws(Overlay{}, exeBefore());
  ws.write(name, exeBefore());
  const std::vector<std::string> backup{"-b", name + ",1a2,f000"};
  const std::string progress =
      "Patching file " + name + " at offset 0x1ac, table len = 0xa - end at 0x1b6\n";
  // The journal's unnamed file, then the backup's.
  for (int which : {1, 2}) {
    Workspace w(Overlay{}, exeBefore());
    w.write(name, exeBefore());
    expectRun(faultedFarlink(w, "openat", backup, {{{"openat"}, "O_TMPFILE", true, which}},
                             "error=EOPNOTSUPP")
                  .result,
              0, REPORT + LISTING + progress + "Backup written to " + name + ".orig\n" + SLOTS);
    EXPECT_EQ(w.files(), (Files{{"game.ovl", Overlay{}.bytes()},
                                {"game.exe", exeBefore()},
                                {name, exeAfter()},
                                {name + ".orig", exeBefore()}}));
  }
  Workspace script;
  script.write("patch.idc", "old\n");
  expectRun(faultedFarlink(script, "openat", {"idc,1a2,f000"}, {{{"openat"}, "O_TMPFILE"}},
                           "error=EOPNOTSUPP")
                .result,
            0, REPORT + LISTING + IDC_LINE);
  EXPECT_EQ(script.files(), (Files{{"game.ovl", Overlay{}.bytes()}, {"patch.idc", SCRIPT}}));
}

// A temporary name that something has already is a clash, met by trying
// another, never a failure.
TEST(FarlinkWholeFile, TemporaryNameThatExistsIsRetried) {
  REQUIRE_TOOL("/usr/bin/strace");
  Workspace ws;
  ws.write("patch.idc", "old\n");
  // Three clashes in a row, each found in a trace of the run with the
  // clashes before it.
  const Step clash{{"linkat"}, ".farlink-"};
  expectRun(
      faultedFarlink(ws, "linkat", {"idc,1a2,f000"}, {clash, clash, clash}, "error=EEXIST").result,
      0, REPORT + LISTING + IDC_LINE);
  EXPECT_EQ(ws.files(), (Files{{"game.ovl", Overlay{}.bytes()}, {"patch.idc", SCRIPT}}));
}

// Without unnamed files that can be named (no /proc), each new file is made
// under a temporary name of its own at once; a name that something already
// has is a clash, met by another name, and the run goes on as it would have:
// for the script, and for the backup and the journal.
TEST(FarlinkWholeFile, ExclusiveCreateThatClashesIsRetried) {
  REQUIRE_TOOL("/usr/bin/strace");
  REQUIRE_NO_PROC();
  struct Case {
    std::vector<std::string> args;
    std::string tail;
    Files after;
  } cases[] = {
      {{"idc,1a2,f000"},
       IDC_LINE,
       {{"game.ovl", Overlay{}.bytes()}, {"game.exe", exeBefore()}, {"patch.idc", SCRIPT}}},
      {{"-b", "game.exe,1a2,f000"},
       PROGRESS + "Backup written to game.exe.orig\n" + SLOTS,
       {{"game.ovl", Overlay{}.bytes()},
        {"game.exe", exeAfter()},
        {"game.exe.orig", exeBefore()},
        {"patch.idc", "old\n"}}},
  };
  for (const auto& c : cases) {
    for (const int which : {1, 2}) {  // the run's first new file, then its second
      if (which == 2 && c.args[0] == "idc,1a2,f000") continue;
      SCOPED_TRACE(c.args[0] + " " + std::to_string(which));
      Workspace ws(Overlay{}, exeBefore());
      ws.write("patch.idc", "old\n");
      // The creations of the temporary names; the journal's name is only
      // looked at, without O_CREAT.
      const auto r = faultedFarlink(ws, "openat", c.args, {{{"openat"}, "O_CREAT", true, which}},
                                    "error=EEXIST", NO_PROC);
      expectRun(r.result, 0, REPORT + LISTING + c.tail);
      EXPECT_EQ(ws.files(), c.after);
    }
  }
}

// A signal while the backup or the script is written ends the run at once,
// by that signal, and leaves no part of the new file: nothing is held then,
// since nothing of the user's has changed yet. With and without unnamed
// files.
TEST(FarlinkWholeFile, SignalDuringTheBackupOrTheScriptEndsTheRunAtOnce) {
  REQUIRE_TOOL("/usr/bin/strace");
  REQUIRE_NO_PROC();
  Overlay big;
  big.first_slot = 0;
  big.offsets.assign(20000, 0x1111);  // a script of several writes
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    {
      Workspace ws(Overlay{}, exeBefore());
      const Files before = ws.files();
      // The backup's first write, its file unnamed or named.
      const auto r = faultedFarlink(ws, "openat,pwrite64", {"-b", "game.exe,1a2,f000"},
                                    {fixture::JOURNAL_FILLED, {{"pwrite64"}, ""}}, "signal=TERM",
                                    named ? NO_PROC : "");
      expectRun(r.result, 128 + SIGTERM, REPORT + LISTING + PROGRESS);
      EXPECT_EQ(ws.files(), before);
    }
    {
      Workspace ws(big);
      ws.write("patch.idc", "old\n");
      const Files before = ws.files();
      // The script's second write.
      const auto r = faultedFarlink(ws, "pwrite64", {"idc,0,f000"}, {{{"pwrite64"}, "", true, 2}},
                                    "signal=TERM", named ? NO_PROC : "");
      expectRun(r.result, 128 + SIGTERM,
                fixture::reportAndListing(big) +
                    "Outputing patch commands to patch.idc, starting offset 0x0\n");
      EXPECT_EQ(ws.files(), before);
    }
  }
}

}  // namespace

// Writing patch.idc, run end to end; every run compares the whole output and
// the directory's files afterwards.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "posix_fixture.h"
#include "support/harness.h"

namespace {

using fixture::IDC_DRY_RUN;
using fixture::IDC_LINE;
using fixture::LISTING;
using fixture::Overlay;
using fixture::REPORT;
using fixture::REPORT_EMPTY;
using fixture::SCRIPT;
using harness::expectRun;
using harness::Files;
using Workspace = fixture::OverlayWorkspace;

TEST(FarlinkIdc, WorkedExample) {
  Workspace ws;
  expectRun(ws.farlink({"idc,1000,02A0"}), 0,
            REPORT + LISTING + "Outputing patch commands to patch.idc, starting offset 0x100a\n");
  EXPECT_EQ(ws.files(), (Files{{"game.ovl", Overlay{}.bytes()},
                               {"patch.idc",
                                "\t// slot 0x2\n"
                                "\tPatchWord(0x100b,0x10);\n"
                                "\tPatchWord(0x100d,0x2a0);\n"
                                "\t// slot 0x3\n"
                                "\tPatchWord(0x1010,0x1f4);\n"
                                "\tPatchWord(0x1012,0x2a0);\n"}}));
}

TEST(FarlinkIdc, UpperCaseFormOverwritesAnExistingScript) {
  Overlay o;
  o.first_slot = 0xffff;
  o.offsets = {0xbeef, 0};
  Workspace ws(o);
  ws.write("patch.idc", std::string(500, 'x'));
  const auto r = ws.farlink({"IDC,00001A2,FFFF"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // start = 0x1a2 + 0xffff * 5 = 0x5019d
  EXPECT_EQ(r.out.substr(r.out.find("Outputing")),
            "Outputing patch commands to patch.idc, starting offset 0x5019d\n");
  EXPECT_EQ(ws.read("patch.idc"),
            "\t// slot 0xffff\n"
            "\tPatchWord(0x5019e,0xbeef);\n"
            "\tPatchWord(0x501a0,0xffff);\n"
            "\t// slot 0x10000\n"
            "\tPatchWord(0x501a3,0x0);\n"
            "\tPatchWord(0x501a5,0xffff);\n");
}

TEST(FarlinkIdc, EmptyTableWritesAnEmptyFile) {
  Overlay o;
  o.offsets = {};
  Workspace ws(o);
  ws.write("patch.idc", "old text\n");
  expectRun(ws.farlink({"idc,0,0"}), 0,
            REPORT_EMPTY + "Outputing patch commands to patch.idc, starting offset 0xa\n");
  EXPECT_EQ(ws.read("patch.idc"), "");
}

// Failures found before the file is opened leave the directory as it was,
// an existing patch.idc included.
TEST(FarlinkIdc, RefusedOperandsTouchNoFile) {
  struct Case {
    std::string op;
    std::string line;
  } cases[] = {
      {"idc,1a2,10000", "Invalid segment value for IDC patching: 0x10000\n"},
      {"idc,10000000000000000,0", "Invalid hex value: 10000000000000000\n"},
      {"idc,0,10000000000000000", "Invalid hex value: 10000000000000000\n"},
      {"idc,ffffffffffffffec,0", "Patch offset out of range: 0xffffffffffffffec\n"},
  };
  for (bool existing : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.op);
      Workspace ws;
      if (existing) ws.write("patch.idc", "kept\n");
      const Files before = ws.files();
      expectRun(ws.farlink({c.op}), 1, REPORT + LISTING + c.line);
      EXPECT_EQ(ws.files(), before);
    }
  }
  // The last address that fits: 0xffffffffffffffeb + 0xa + 5 + 3 = 2^64 - 2.
  Workspace ws;
  expectRun(ws.farlink({"idc,ffffffffffffffeb,0"}), 0,
            REPORT + LISTING +
                "Outputing patch commands to patch.idc, starting offset 0xfffffffffffffff5\n");
  EXPECT_EQ(ws.read("patch.idc"),
            "\t// slot 0x2\n\tPatchWord(0xfffffffffffffff6,0x10);\n"
            "\tPatchWord(0xfffffffffffffff8,0x0);\n"
            "\t// slot 0x3\n\tPatchWord(0xfffffffffffffffb,0x1f4);\n"
            "\tPatchWord(0xfffffffffffffffd,0x0);\n");
}

TEST(FarlinkIdc, ScriptThatCannotBeWritten) {
  Workspace ws;
  std::filesystem::create_directory(ws.dir / "patch.idc");
  expectRun(ws.farlink({"idc,1a2,f000"}), 1,
            REPORT + LISTING + "Outputing patch commands to patch.idc, starting offset 0x1ac\n" +
                "Unable to write patch.idc\n");
  EXPECT_EQ(ws.files(), (Files{{"game.ovl", Overlay{}.bytes()}, {"patch.idc", "<not a file>"}}));
}

const std::string SCRIPT_FAILS = "Unable to write patch.idc\n";

// The dry run and the real run of the IDC form in `dir`, run by `prefix`
// (a setpriv line, or nothing for root), where both end alike: with the
// script shown and written, or with the same failure line, every file as it
// was and no temporary file left.
void bothRunsAgree(const harness::fs::path& dir, const std::string& prefix, bool replaceable) {
  const auto run = [&](const std::string& args) {
    return harness::shellIn(dir, "exec " + prefix + "timeout 10 \"$FARLINK\" game.ovl " + args);
  };
  const Files before = harness::snapshot(dir);
  expectRun(run("-n idc,1a2,f000"), replaceable ? 0 : 1,
            REPORT + LISTING + (replaceable ? IDC_DRY_RUN : SCRIPT_FAILS));
  EXPECT_EQ(harness::snapshot(dir), before);
  expectRun(run("idc,1a2,f000"), replaceable ? 0 : 1,
            REPORT + LISTING + IDC_LINE + (replaceable ? "" : SCRIPT_FAILS));
  Files after = before;
  if (replaceable) after["patch.idc"] = SCRIPT;
  EXPECT_EQ(harness::snapshot(dir), after);
}

// In a sticky directory a file can be replaced only by its owner, the
// directory's owner, or a process with CAP_FOWNER (root): the dry run
// foresees the real run's rename over another user's patch.idc.
TEST(FarlinkIdc, DryRunForeseesTheRenameInAStickyDirectory) {
  REQUIRE_TOOL("/usr/bin/setpriv");
  constexpr unsigned ROOT = 0;
  constexpr unsigned DIR_OWNER = 65533;
  constexpr unsigned SCRIPT_OWNER = 65534;
  constexpr unsigned THIRD = 65532;
  struct Case {
    const char* what;
    unsigned runner;
    bool replaceable;
  } cases[] = {
      {"the directory's owner", DIR_OWNER, true},
      {"a third user", THIRD, false},
      {"root", ROOT, true},
      {"the script's owner", SCRIPT_OWNER, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A directory every user reaches, with copies of the tools they can run.
    harness::SharedDir shared;
    const auto dir = shared.path;
    harness::chownTo(dir, DIR_OWNER);
    ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
    harness::writeFile(dir / "game.ovl", Overlay{}.bytes());
    harness::writeFile(dir / "patch.idc", "another user's script\n");
    ASSERT_EQ(::chmod((dir / "game.ovl").c_str(), 0644), 0);
    ASSERT_EQ(::chmod((dir / "patch.idc").c_str(), 0644), 0);
    harness::chownTo(dir / "patch.idc", SCRIPT_OWNER);
    bothRunsAgree(dir, c.runner == ROOT ? "" : harness::asUser(c.runner), c.replaceable);
  }
}

// What no rename replaces, not even root's: a patch.idc that is a mount
// point (a bind mount of a file of the same file system, which has its
// directory's device number), an immutable or append-only patch.idc, and
// any name in an append-only directory, from which not even the temporary
// name could go. The dry run fails with the real run's line, and the real
// run before it makes a file.
TEST(FarlinkIdc, DryRunForeseesWhatNoRenameReplaces) {
  REQUIRE_TOOL("/usr/bin/chattr");
  struct Case {
    const char* what;
    bool bind;
    const char* attribute;  // chattr's
    bool on_directory = false;
  } cases[] = {
      {"a bind mount", true, ""},
      {"immutable", false, "+i"},
      {"append-only", false, "+a"},
      {"an append-only directory", false, "+a", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace ws;
    ws.write("patch.idc", "old\n");
    ws.write("other", "mounted over it\n");
    const std::string target = c.on_directory ? "." : "patch.idc";
    // Undone at the end of the case, before the directory goes.
    struct Undo {
      const Workspace& ws;
      bool mounted = false;
      std::string attributed;
      ~Undo() {
        if (mounted) ::umount((ws.dir / "patch.idc").c_str());
        if (!attributed.empty()) ws.shell("chattr -ia " + attributed);
      }
    } undo{ws, false, {}};
    if (c.bind) {
      undo.mounted = ::mount((ws.dir / "other").c_str(), (ws.dir / "patch.idc").c_str(), nullptr,
                             MS_BIND, nullptr) == 0;
      if (!undo.mounted) {
        if (harness::inCi()) FAIL() << "cannot bind-mount a file";
        GTEST_SKIP() << "cannot bind-mount a file here (not root?)";
      }
    } else {
      const auto r = ws.shell("chattr " + std::string(c.attribute) + " " + target);
      if (r.status != 0) {
        if (harness::inCi()) FAIL() << r.out << r.err;
        GTEST_SKIP() << "chattr does not work here: " << r.err;
      }
      undo.attributed = target;
    }
    bothRunsAgree(ws.dir.path(), "", false);
  }
}

}  // namespace

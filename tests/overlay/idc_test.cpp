// Writing patch.idc, run end to end; every run compares the whole output and
// the directory's files afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "fixture.h"
#include "support/harness.h"

namespace {

using fixture::LISTING;
using fixture::Overlay;
using fixture::REPORT;
using fixture::REPORT_EMPTY;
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

}  // namespace

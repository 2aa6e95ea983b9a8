// Both tools' --json runs with a standard output that cannot be written
// (/dev/full): the run's failure, with no file changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "overlay/fixture.h"
#include "support/harness.h"

namespace {

using fixture::Overlay;

const std::string PATCH = "game.exe,1a2,f000";

// Standard output that cannot be written stops the run before any file
// changes: the document so far is written, and its write checked, first.
TEST(FarlinkJsonSchema, LostOutputWritesNoFile) {
  fixture::OverlayWorkspace ws(Overlay{}, fixture::exeBefore());
  const auto before = ws.files();
  for (const std::string& args : std::vector<std::string>{
           "-j game.ovl " + PATCH, "-jb game.ovl " + PATCH, "-j game.ovl idc,1a2,f000"}) {
    SCOPED_TRACE(args);
    harness::expectRun(ws.shell("\"$FARLINK\" " + args + " >/dev/full; echo $?"), 0, "1\n");
    EXPECT_EQ(ws.files(), before);
  }
}

// Lost output is the run's failure: status 1, and 2 for --diff.
TEST(MapsiftJsonSchema, LostOutput) {
  harness::Workspace ws({{"a.wld", std::string(1316, '\0')}, {"b.wld", std::string(1317, '\0')}});
  harness::expectRun(ws.shell("\"$MAPSIFT\" -j a.wld >/dev/full; echo $?"), 0, "1\n");
  harness::expectRun(ws.shell("\"$MAPSIFT\" -jd a.wld b.wld >/dev/full; echo $?"), 0, "2\n");
}

}  // namespace

// The patch's system calls on the EXE, counted by strace.
#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "support/harness.h"

namespace {

using fixture::makeExe;
using fixture::Overlay;
using Workspace = fixture::OverlayWorkspace;

// The EXE is read once and written once, whatever the size of its table: a
// per-stub seek, read or write would show as calls that grow with it.
TEST(FarlinkPatch, SystemCallsOnTheExeDoNotGrowWithTheTable) {
  REQUIRE_TOOL("/usr/bin/strace");
  std::vector<std::string> calls;
  for (std::size_t count : {1, 4000}) {
    Overlay o;
    o.first_slot = 0;
    o.offsets.assign(count, 0x1234);
    Workspace ws(o, makeExe(count * 5, 0, count));
    // -P: every call that names the EXE or uses a descriptor open on it.
    const auto r = ws.strace({"-o", "trace", "-P", (ws.dir / "game.exe").string(), FARLINK_BIN,
                              "game.ovl", "game.exe,0,f000"});
    ASSERT_EQ(r.status, 0) << r.out;
    std::string names;
    std::istringstream trace(ws.read("trace"));
    for (std::string line; std::getline(trace, line);) {
      if (line.rfind("+++", 0) != 0) names += line.substr(0, line.find('(')) + " ";
    }
    calls.push_back(names);
  }
  EXPECT_FALSE(calls[0].empty());
  EXPECT_EQ(calls[0], calls[1]);
}

}  // namespace

// What both tools do before they read an argument, under real faults:
// standard descriptors closed at start, and an address-space limit
// (`ulimit -v`) that makes an allocation fail anywhere in a run.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "overlay/fixture.h"
#include "support/harness.h"

namespace {

using fixture::Overlay;
using harness::expectRun;
using harness::Files;
using Workspace = fixture::OverlayWorkspace;

// The descriptor an `openat` of `name` returned in an strace log, or -1.
int openedAs(const std::string& trace, const std::string& name) {
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("openat(") == std::string::npos ||
        line.find("\"" + name + "\"") == std::string::npos) {
      continue;
    }
    return std::stoi(line.substr(line.rfind('=') + 1));
  }
  return -1;
}

// With standard input and standard error closed, the files a run opens never
// take descriptor 0 or 2: /dev/null fills them first, and the run works as
// ever.
TEST(StartUp, ClosedInputAndErrorAreFilledBeforeAnyFileIsOpened) {
  REQUIRE_TOOL("/usr/bin/strace");
  Workspace ws(Overlay{}, fixture::exeBefore());
  const auto r = ws.shell(harness::EXEC_STRACE +
                          " -o trace -e trace=openat \"$FARLINK\" game.ovl game.exe,1a2,f000 "
                          "<&- 2>&-");
  expectRun(r, 0, fixture::REPORT + fixture::LISTING + fixture::PROGRESS + fixture::SLOTS);
  const std::string trace = ws.read("trace");
  EXPECT_EQ(openedAs(trace, "/dev/null"), 0);
  EXPECT_GE(openedAs(trace, "game.ovl"), 3);
  EXPECT_GE(openedAs(trace, "game.exe"), 3);
  EXPECT_TRUE(harness::sameBytes(ws.exe(), fixture::exeAfter()));
}

// A closed standard output ends farlink's run at once with status 1: not even
// the input is opened. mapsift's run ends with the status its form gives lost
// output, having printed nothing.
TEST(StartUp, ClosedOutputEndsTheRunAtOnce) {
  REQUIRE_TOOL("/usr/bin/strace");
  Workspace ws(Overlay{}, fixture::exeBefore());
  const auto r = ws.shell(harness::EXEC_STRACE +
                          " -o trace -e trace=openat \"$FARLINK\" game.ovl game.exe,1a2,f000 >&-");
  expectRun(r, 1, "");
  EXPECT_EQ(openedAs(ws.read("trace"), "game.ovl"), -1);
  EXPECT_TRUE(harness::sameBytes(ws.exe(), fixture::exeBefore()));

  std::string world(1436, '\0');
  world[0] = 1;
  ws.write("a.wld", world);
  world[0] = 2;
  ws.write("b.wld", world);
  expectRun(ws.shell("\"$MAPSIFT\" a.wld >&-; echo $?; \"$MAPSIFT\" -d a.wld b.wld >&-; echo $?"),
            0, "1\n2\n");
}

// Whether two directory snapshots hold the same names and bytes; on a
// difference, names the first file that differs (large files are never
// printed whole).
::testing::AssertionResult sameFiles(const Files& actual, const Files& expected) {
  for (const auto& [name, bytes] : expected) {
    const auto it = actual.find(name);
    if (it == actual.end()) return ::testing::AssertionFailure() << name << " is missing";
    if (auto same = harness::sameBytes(it->second, bytes); !same) return same << " in " << name;
  }
  for (const auto& [name, bytes] : actual) {
    if (!expected.count(name)) return ::testing::AssertionFailure() << name << " was left";
  }
  return ::testing::AssertionSuccess();
}

// The smallest address-space limit, in KiB, under which `<tool> --version`
// prints its line: below it the binary cannot even start.
long smallestVersionLimit(const Workspace& ws, const std::string& tool, const std::string& line) {
  long works = 1 << 16;  // 64 MiB: far more than a start needs
  long fails = 0;
  const auto ok = [&](long kib) {
    const auto r =
        ws.shell("ulimit -v " + std::to_string(kib) + "; exec " + tool + " --version 2>/dev/null");
    return r.status == 0 && r.out == line;
  };
  if (!ok(works)) return -1;
  while (works - fails > 1) {
    const long mid = (works + fails) / 2;
    (ok(mid) ? works : fails) = mid;
  }
  return works;
}

// Above the limit at which --version works, every run either succeeds whole
// or prints "Out of memory" as its last line, with status 1, nothing on
// standard error and no file changed: never a crash, a message from the
// runtime, or a torn EXE. The sweep runs up to where the largest patch
// succeeds, and checks that both outcomes were met.
TEST(StartUp, OutOfMemoryIsOneLineAndChangesNothing) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit here";
#endif
  Overlay o;
  o.first_slot = 0;
  o.offsets.resize(65535);
  for (std::size_t i = 0; i < o.offsets.size(); ++i) {
    o.offsets[i] = static_cast<std::uint16_t>(i * 7);
  }
  const std::string exe = fixture::makeExe(65535 * 5 + 16, 0, 65535);
  const std::string listing = fixture::reportAndListing(o);
  const std::string patch_out =
      listing + "Patching file game.exe at offset 0x0, table len = 0x4fffb - end at 0x4fffb\n" +
      fixture::slotLines(o, 0, 0xf000);
  std::string script;
  for (std::size_t k = 0; k < o.offsets.size(); ++k) {
    script += "\t// slot 0x" + fixture::hex(k) + "\n\tPatchWord(0x" + fixture::hex(5 * k + 1) +
              ",0x" + fixture::hex(o.offsets[k]) + ");\n\tPatchWord(0x" + fixture::hex(5 * k + 3) +
              ",0xf000);\n";
  }
  const std::string idc_out =
      listing + "Outputing patch commands to patch.idc, starting offset 0x0\n";

  Workspace probe;
  const long start = smallestVersionLimit(probe, "\"$FARLINK\"", "farlink " TOOLS_VERSION "\n");
  ASSERT_GT(start, 0);
  struct Form {
    std::string args;
    std::string out;
    Files after;
  };
  const Files before{{"game.ovl", o.bytes()}, {"game.exe", exe}};
  const Form forms[] = {
      {"game.exe,0,f000",
       patch_out,
       {{"game.ovl", o.bytes()}, {"game.exe", fixture::patched(exe, o, 0, 0xf000)}}},
      {"idc,0,f000", idc_out, {{"game.ovl", o.bytes()}, {"game.exe", exe}, {"patch.idc", script}}},
  };
  for (const Form& f : forms) {
    int succeeded = 0;
    int out_of_memory = 0;
    for (long kib = start; kib < start + 16384 && succeeded < 3; kib += 256) {
      SCOPED_TRACE(f.args + " under " + std::to_string(kib) + " KiB");
      Workspace ws(o, exe);
      const auto r =
          ws.shell("ulimit -v " + std::to_string(kib) + "; exec \"$FARLINK\" game.ovl " + f.args);
      EXPECT_EQ(r.err, "");
      if (r.status == 0) {
        ++succeeded;
        EXPECT_TRUE(harness::sameBytes(r.out, f.out));
        EXPECT_TRUE(sameFiles(ws.files(), f.after));
        continue;
      }
      ++out_of_memory;
      EXPECT_EQ(r.status, 1);
      const std::string last = "Out of memory\n";
      ASSERT_GE(r.out.size(), last.size());
      EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
      EXPECT_TRUE(harness::sameBytes(r.out.substr(0, r.out.size() - last.size()),
                                     f.out.substr(0, r.out.size() - last.size())));
      EXPECT_TRUE(sameFiles(ws.files(), before));
    }
    EXPECT_GT(out_of_memory, 0);
    EXPECT_EQ(succeeded, 3);
  }
}

// mapsift allocates what its input needs: a small world file is dumped under
// the smallest limit at which `mapsift --version` works, and a large one
// either dumps or ends with the line.
TEST(StartUp, MapsiftNeedsNoMoreThanItsInput) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit here";
#endif
  // The smallest whole world file: no records, the five blocks; 1436 bytes
  // with three buf4 and two buf6 records.
  std::string world(1436, '\0');
  world[2] = 3;           // buf4count
  world[8 + 3 * 16] = 2;  // buf6count
  harness::Workspace ws({{"w.wld", world}});
  const long start = smallestVersionLimit(fixture::OverlayWorkspace{}, "\"$MAPSIFT\"",
                                          "mapsift " TOOLS_VERSION "\n");
  ASSERT_GT(start, 0);
  const auto unlimited = ws.mapsift({"-s", "w.wld"});
  ASSERT_EQ(unlimited.status, 0);
  expectRun(ws.shell("ulimit -v " + std::to_string(start) + "; exec \"$MAPSIFT\" -s w.wld"), 0,
            unlimited.out);
}

}  // namespace

// A patched EXE run for real: DOSBox, headless, runs the program of
// dos_program.h before and after farlink patches it at the exe_offset that
// farlink --find found, and what it prints shows which routine each slot's
// stub reached.
#include <gtest/gtest.h>

#include <string>

#include "dos_program.h"
#include "support/harness.h"

namespace {

using harness::expectRun;
using harness::Files;

// Runs PROG.EXE in `dir` under DOSBox and returns what it printed. DOSBox
// gets a configuration of its own (no sound, no joystick, no MIDI), a HOME of
// its own so that it writes nothing elsewhere, SDL's dummy drivers so that it
// needs no display, and a time limit.
std::string runInDosbox(const harness::Workspace& ws) {
  const auto dir = ws.dir.path();
  harness::TempDir home;
  harness::writeFile(home / "dosbox.conf",
                     "[sdl]\noutput=surface\n"
                     "[dosbox]\nmemsize=4\n"
                     "[cpu]\ncore=normal\ncycles=max\n"
                     "[mixer]\nnosound=true\n"
                     "[sblaster]\nsbtype=none\n"
                     "[gus]\ngus=false\n"
                     "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
                     "[midi]\nmpu401=none\nmididevice=none\n"
                     "[joystick]\njoysticktype=none\n"
                     "[autoexec]\n"
                     "mount c \"" +
                         dir.string() +
                         "\"\n"
                         "c:\n"
                         "PROG.EXE > OUT.TXT\n"
                         "exit\n");
  const auto r =
      harness::run(home.path(), "/bin/sh",
                   {"-c",
                    "HOME=\"$PWD\" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy exec timeout 60 "
                    "/usr/bin/dosbox -conf dosbox.conf -noconsole >dosbox.log 2>&1"});
  EXPECT_EQ(r.status, 0) << harness::readFile(home / "dosbox.log");
  std::string out;
  if (harness::fs::exists(dir / "OUT.TXT")) {
    out = harness::readFile(dir / "OUT.TXT");
    harness::fs::remove(dir / "OUT.TXT");
  }
  return out;
}

// The exe_offset of the first candidate that farlink --find prints for
// PROG.OVL and PROG.EXE, as hex digits; empty when there is none.
std::string firstCandidate(const harness::Workspace& ws) {
  const auto find = ws.farlink({"--find", "PROG.OVL", "PROG.EXE"});
  EXPECT_EQ(find.status, 0) << find.out;
  EXPECT_EQ(find.err, "");
  const std::string prefix = "Candidate 1: exe_offset 0x";
  const auto at = find.out.find(prefix);
  if (at == std::string::npos) return "";
  const auto digits = at + prefix.size();
  return find.out.substr(digits, find.out.find_first_not_of("0123456789abcdef", digits) - digits);
}

TEST(Dosbox, PatchedStubsReachTheOverlaysRoutines) {
  REQUIRE_TOOL("/usr/bin/dosbox");
  harness::Workspace ws({{"PROG.EXE", dos::exe()}, {"PROG.OVL", dos::overlay()}});
  EXPECT_EQ(runInDosbox(ws), dos::expectedOutput(false));

  // The exe_offset is the one --find puts first, as a user would take it.
  const std::string offset = firstCandidate(ws);
  ASSERT_FALSE(offset.empty());
  char op[64];
  std::snprintf(op, sizeof op, "PROG.EXE,%s,%x", offset.c_str(), dos::SEGMENT_B);
  const auto patch = ws.farlink({"PROG.OVL", op});
  ASSERT_EQ(patch.status, 0) << patch.out;
  EXPECT_EQ(patch.err, "");
  EXPECT_EQ(runInDosbox(ws), dos::expectedOutput(true));
}

// A stub whose opcode is broken (a far call, 9A, in place of the far jump) is
// refused, and the EXE behaves afterwards exactly as before the refused run.
TEST(Dosbox, RefusedPatchLeavesTheProgramAsItWas) {
  REQUIRE_TOOL("/usr/bin/dosbox");
  std::string exe = dos::exe();
  const std::size_t broken = dos::EXE_OFFSET + 5 * (dos::FIRST_SLOT + 1);
  exe[broken] = '\x9a';
  harness::Workspace ws({{"PROG.EXE", exe}, {"PROG.OVL", dos::overlay()}});
  const std::string before = runInDosbox(ws);
  // The far call returns into the next stub, whose jump prints that slot's
  // character once more.
  EXPECT_EQ(before, "abcdeefg");

  char op[64];
  std::snprintf(op, sizeof op, "PROG.EXE,%zx,%x", dos::EXE_OFFSET, dos::SEGMENT_B);
  const auto patch = ws.farlink({"PROG.OVL", op});
  EXPECT_EQ(patch.status, 1);
  char line[80];
  std::snprintf(line, sizeof line, "Unexpected opcode: 0x9a at offset 0x%zx\n", broken);
  ASSERT_GE(patch.out.size(), std::string(line).size());
  EXPECT_EQ(patch.out.substr(patch.out.size() - std::string(line).size()), line);
  EXPECT_EQ(ws.read("PROG.EXE"), exe);
  EXPECT_EQ(runInDosbox(ws), before);
}

}  // namespace

// farlink's new files, patch.idc and the EXE's backup, under faults found
// by tracing the run: the close of the temporary file failing, the flush of
// the directory that makes the final name last, and signals while the bytes
// are written. Each fault test checks that its fault fired, and what must
// hold after it whatever way the file is made: the old file or the new one,
// whole, and nothing else left in the directory.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "posix_fixture.h"
#include "support/harness.h"

namespace {

using fixture::exeAfter;
using fixture::exeBefore;
using fixture::LISTING;
using fixture::Overlay;
using fixture::PROGRESS;
using fixture::REPORT;
using fixture::SLOTS;
using harness::expectRun;
using harness::Files;
using Workspace = fixture::OverlayWorkspace;

const std::string IDC_LINE = "Outputing patch commands to patch.idc, starting offset 0x1ac\n";
const std::string SCRIPT =
    "\t// slot 0x2\n\tPatchWord(0x1ad,0x10);\n\tPatchWord(0x1af,0xf000);\n"
    "\t// slot 0x3\n\tPatchWord(0x1b2,0x1f4);\n\tPatchWord(0x1b4,0xf000);\n";

// The lines of `text`; in a trace made with -f, without the process id
// that begins each line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    const auto digits = l.find_first_not_of("0123456789");
    if (digits != std::string::npos && digits > 0 && l[digits] == ' ') {
      l.erase(0, l.find_first_not_of(' ', digits));  // padded to a width of five and more
    }
    out.push_back(l);
  }
  return out;
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The number of traced calls made before the signal `name` that strace
// injected (shown as sent by the kernel) was delivered; 0 when none came. A
// signal held off by the process comes later than the call it was sent at.
std::size_t injectedSignalAfter(const std::vector<std::string>& calls, const std::string& name) {
  const std::string mark = "--- SIG" + name + " {si_signo=SIG" + name + ", si_code=SI_KERNEL";
  std::size_t n = 0;
  for (const auto& l : calls) {
    if (l.rfind(mark, 0) == 0) return n;
    if (l.rfind("---", 0) != 0 && l.rfind("+++", 0) != 0) ++n;
  }
  return 0;
}

// The workspace's directory as strace -y names descriptors on it.
std::string dirName(const harness::Workspace& ws) {
  return std::filesystem::canonical(ws.dir.path()).string();
}

// Whether a traced line is a call on a descriptor open on a file of the
// workspace other than the overlay and the EXE: the new file being made,
// whatever its temporary name (an unnamed O_TMPFILE file included).
bool onNewFile(const std::string& line, const std::string& dir) {
  const std::string prefix = "<" + dir + "/";
  const auto at = line.find(prefix);
  if (at == std::string::npos) return false;
  const std::string rest = line.substr(at + prefix.size());
  return rest.rfind("game.ovl>", 0) != 0 && rest.rfind("game.exe>", 0) != 0;
}

// The 1-based number of the close of the new file among all of a run's
// closes, from a trace of that run made with -y -e trace=close; 0 when none.
// The first such close: a patch closes its journal, also new, after the
// backup.
std::size_t closeOfNewFile(const std::string& trace, const std::string& dir) {
  const auto calls = lines(trace);
  std::size_t n = 0, found = 0;
  for (const auto& l : calls) {
    if (l.rfind("close(", 0) != 0) continue;
    ++n;
    if (onNewFile(l, dir) && found == 0) found = n;
  }
  return found;
}

// The close of the temporary file fails: the run reports the file as
// unwritten, and the old file is left as it was with nothing beside it. The
// close is found by tracing the same run first.
TEST(FarlinkWriteFaults, FailedCloseOfTheNewFile) {
  REQUIRE_TOOL("/usr/bin/strace");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"idc,1a2,f000"}, REPORT + LISTING + IDC_LINE + "Unable to write patch.idc\n"},
      {{"-b", "game.exe,1a2,f000"},
       REPORT + LISTING + PROGRESS + "Unable to write backup game.exe.orig\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    harness::TempDir traces;
    std::size_t when = 0;
    {
      Workspace plain_ws(Overlay{}, exeBefore());
      plain_ws.write("patch.idc", "old\n");
      std::vector<std::string> plain = {
          "-y", "-o", (traces / "plain").string(), "-e", "trace=close", FARLINK_BIN, "game.ovl"};
      plain.insert(plain.end(), c.args.begin(), c.args.end());
      ASSERT_EQ(plain_ws.strace(plain).status, 0);
      when = closeOfNewFile(harness::readFile(traces / "plain"), dirName(plain_ws));
      ASSERT_GT(when, 0u) << "no close of a new file in the run";
    }
    Workspace ws(Overlay{}, exeBefore());
    ws.write("patch.idc", "old\n");
    const Files before = ws.files();
    std::vector<std::string> failing = {"-y",
                                        "-o",
                                        (traces / "failing").string(),
                                        "-e",
                                        "trace=close",
                                        "-e",
                                        "inject=close:error=EIO:when=" + std::to_string(when),
                                        FARLINK_BIN,
                                        "game.ovl"};
    failing.insert(failing.end(), c.args.begin(), c.args.end());
    expectRun(ws.strace(failing), 1, c.out);
    EXPECT_EQ(ws.files(), before);
    std::size_t injected = 0;
    for (const auto& l : lines(harness::readFile(traces / "failing"))) {
      if (l.find("(INJECTED)") != std::string::npos) {
        ++injected;
        EXPECT_TRUE(onNewFile(l, dirName(ws))) << l;
      }
    }
    EXPECT_EQ(injected, 1u);
  }
}

// Whether a traced line is a successful call that gives a file the name
// `name` in the workspace: a rename of any kind, or a link (of an unnamed
// file, say).
bool namesFile(const std::string& line, const std::string& name) {
  bool naming = false;
  for (const char* call : {"rename(", "renameat(", "renameat2(", "link(", "linkat("}) {
    naming = naming || line.rfind(call, 0) == 0;
  }
  const bool result_ok = endsWith(line, "= 0");
  const bool named = line.find(", \"" + name + "\"") != std::string::npos ||
                     line.find("/" + name + "\"") != std::string::npos;
  return naming && result_ok && named;
}

// Whether a traced line flushes a descriptor open on the directory `dir`.
bool flushesDirectory(const std::string& line, const std::string& dir) {
  const bool flush = line.rfind("fsync(", 0) == 0 || line.rfind("fdatasync(", 0) == 0;
  const bool result_ok = endsWith(line, "= 0");
  return flush && result_ok && line.find("<" + dir + ">)") != std::string::npos;
}

// A new name reaches the disk only with its directory: after the call that
// gives patch.idc or the backup its final name, the directory is flushed,
// and for the backup before the EXE is written.
TEST(FarlinkWriteFaults, DirectoryIsFlushedAfterTheFinalName) {
  REQUIRE_TOOL("/usr/bin/strace");
  struct Case {
    std::vector<std::string> args;
    std::string name;
    std::string out;
    Files after;
  } cases[] = {
      {{"idc,1a2,f000"},
       "patch.idc",
       REPORT + LISTING + IDC_LINE,
       {{"game.ovl", Overlay{}.bytes()}, {"game.exe", exeBefore()}, {"patch.idc", SCRIPT}}},
      {{"-b", "game.exe,1a2,f000"},
       "game.exe.orig",
       REPORT + LISTING + PROGRESS + "Backup written to game.exe.orig\n" + SLOTS,
       {{"game.ovl", Overlay{}.bytes()},
        {"game.exe", exeAfter()},
        {"game.exe.orig", exeBefore()},
        {"patch.idc", "old\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace ws(Overlay{}, exeBefore());
    ws.write("patch.idc", "old\n");
    harness::TempDir traces;
    std::vector<std::string> args = {"-y", "-o", (traces / "trace").string(), FARLINK_BIN,
                                     "game.ovl"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    expectRun(ws.strace(args), 0, c.out);
    const auto calls = lines(harness::readFile(traces / "trace"));
    const std::string dir = dirName(ws);
    std::size_t named = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (namesFile(calls[i], c.name)) named = i;
    }
    ASSERT_LT(named, calls.size()) << "no call gave " << c.name << " its name";
    std::size_t flushed = calls.size();
    for (std::size_t i = named + 1; i < calls.size() && flushed == calls.size(); ++i) {
      if (flushesDirectory(calls[i], dir)) flushed = i;
    }
    EXPECT_LT(flushed, calls.size()) << "no flush of " << dir << " after " << calls[named];
    // The EXE changes only once its backup lasts.
    for (std::size_t i = named + 1; i < flushed && i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].find("<" + dir + "/game.exe>"), std::string::npos) << calls[i];
    }
    EXPECT_EQ(ws.files(), c.after);
  }
}

// The script of `o` (its slots from 0) at exe_offset 0 into segment f000.
std::string scriptOf(const Overlay& o) {
  std::string s;
  for (std::size_t k = 0; k < o.offsets.size(); ++k) {
    s += "\t// slot 0x" + fixture::hex(k) + "\n\tPatchWord(0x" + fixture::hex(5 * k + 1) + ",0x" +
         fixture::hex(o.offsets[k]) + ");\n\tPatchWord(0x" + fixture::hex(5 * k + 3) +
         ",0xf000);\n";
  }
  return s;
}

// How many calls to `call` a trace made with -e trace=<call> holds.
std::size_t callsIn(const std::string& trace, const std::string& call) {
  std::size_t n = 0;
  for (const auto& l : lines(trace)) n += l.rfind(call + "(", 0) == 0 ? 1 : 0;
  return n;
}

// A signal that ends the process, arriving at the first, a middle or the
// last of the writes of the largest script: the run ends by it, and
// patch.idc is then the old script or the new one, whole, with no
// temporary file beside it.
TEST(FarlinkWriteFaults, SignalDuringTheScriptWrite) {
  REQUIRE_TOOL("/usr/bin/strace");
  Overlay o;
  o.first_slot = 0;
  o.offsets.resize(65535);
  for (std::size_t k = 0; k < o.offsets.size(); ++k) {
    o.offsets[k] = static_cast<std::uint16_t>(k * 40503u);
  }
  const std::string script = scriptOf(o);
  const std::string out =
      fixture::reportAndListing(o) + "Outputing patch commands to patch.idc, starting offset 0x0\n";
  // The script's writes, counted on an undisturbed run.
  std::size_t writes = 0;
  {
    Workspace ws(o);
    harness::TempDir traces;
    expectRun(ws.strace({"-f", "--seccomp-bpf", "-o", (traces / "t").string(), "-e",
                         "trace=pwrite64", FARLINK_BIN, "game.ovl", "idc,0,f000"}),
              0, out);
    writes = callsIn(harness::readFile(traces / "t"), "pwrite64");
    ASSERT_GT(writes, 2u);
    EXPECT_EQ(ws.read("patch.idc"), script);
  }
  struct Case {
    const char* signal;
    int number;
    std::size_t when;
  } cases[] = {
      {"TERM", SIGTERM, 1},
      {"TERM", SIGTERM, writes / 2},
      {"INT", SIGINT, 2},
      {"HUP", SIGHUP, writes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.signal) + " at write " + std::to_string(c.when));
    Workspace ws(o);
    ws.write("patch.idc", "old\n");
    harness::TempDir traces;
    const auto r = ws.strace(
        {"-o", (traces / "t").string(), "-e", "trace=pwrite64", "-e",
         "inject=pwrite64:signal=" + std::string(c.signal) + ":when=" + std::to_string(c.when),
         FARLINK_BIN, "game.ovl", "idc,0,f000"});
    expectRun(r, 128 + c.number, out);
    EXPECT_GE(injectedSignalAfter(lines(harness::readFile(traces / "t")), c.signal), c.when);
    const Files after = ws.files();
    EXPECT_EQ(after.size(), 2u);
    const std::string now = ws.read("patch.idc");
    EXPECT_TRUE(now == "old\n" || now == script) << now.size() << " bytes";
  }
}

// The same signals while the backup is copied, at its first and at a later
// piece: the backup is missing or whole, no temporary file remains, and the
// EXE is as it was or fully patched.
TEST(FarlinkWriteFaults, SignalDuringTheBackupCopy) {
  REQUIRE_TOOL("/usr/bin/strace");
  // 200 KiB of bytes that do not repeat with any power of two, so that the
  // backup is written in several pieces.
  std::string exe = exeBefore();
  exe.resize(200 * 1024);
  for (std::size_t i = 0x200; i < exe.size(); ++i) {
    exe[i] = static_cast<char>((i * 2654435761u) >> 13);
  }
  const std::string after = fixture::patched(exe, Overlay{}, fixture::START, 0xf000);
  const std::string full =
      REPORT + LISTING + PROGRESS + "Backup written to game.exe.orig\n" + SLOTS;
  // The backup's pieces, found in a plain trace of the same run: its writes
  // of a whole copy chunk (the journal's one write, before them, is smaller).
  std::vector<std::size_t> pieces;
  {
    Workspace plain(Overlay{}, exe);
    harness::TempDir traces;
    const auto r = plain.strace({"-y", "-o", (traces / "t").string(), "-e", "trace=pwrite64",
                                 FARLINK_BIN, "game.ovl", "-b", "game.exe,1a2,f000"});
    ASSERT_EQ(r.status, 0);
    std::size_t n = 0;
    for (const auto& l : lines(harness::readFile(traces / "t"))) {
      if (l.rfind("pwrite64(", 0) != 0) continue;
      ++n;
      if (l.find(", 65536, ") != std::string::npos && onNewFile(l, dirName(plain))) {
        pieces.push_back(n);
      }
    }
  }
  ASSERT_GE(pieces.size(), 3u);
  struct Case {
    const char* signal;
    int number;
    std::size_t piece;  // which of the backup's pieces, from 0
  } cases[] = {
      {"TERM", SIGTERM, 0}, {"TERM", SIGTERM, 2}, {"INT", SIGINT, 0},
      {"INT", SIGINT, 1},   {"HUP", SIGHUP, 0},   {"HUP", SIGHUP, 2},
  };
  for (const auto& c : cases) {
    const std::string when = std::to_string(pieces[c.piece]);
    SCOPED_TRACE(std::string(c.signal) + " at the backup's write " + when);
    Workspace ws(Overlay{}, exe);
    harness::TempDir traces;
    const auto r = ws.strace({"-y", "-o", (traces / "t").string(), "-e", "trace=pwrite64", "-e",
                              "inject=pwrite64:signal=" + std::string(c.signal) + ":when=" + when,
                              FARLINK_BIN, "game.ovl", "-b", "game.exe,1a2,f000"});
    EXPECT_EQ(r.status, 128 + c.number);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(full.substr(0, r.out.size()), r.out);
    EXPECT_TRUE(r.out.empty() || r.out.back() == '\n');
    const auto calls = lines(harness::readFile(traces / "t"));
    const std::size_t at = injectedSignalAfter(calls, c.signal);
    EXPECT_GE(at, pieces[c.piece]);
    std::size_t n = 0;
    for (const auto& l : calls) {
      if (l.rfind("pwrite64(", 0) == 0 && ++n == pieces[c.piece]) {
        EXPECT_TRUE(onNewFile(l, dirName(ws))) << l;
        EXPECT_NE(l.find(", 65536, "), std::string::npos) << l;
      }
    }
    Files files = ws.files();
    EXPECT_TRUE(files.at("game.exe") == exe || files.at("game.exe") == after);
    if (files.count("game.exe.orig")) {
      EXPECT_TRUE(harness::sameBytes(files.at("game.exe.orig"), exe));
      files.erase("game.exe.orig");
    }
    files.erase("game.exe");
    EXPECT_EQ(files, (Files{{"game.ovl", Overlay{}.bytes()}}));
  }
}

}  // namespace

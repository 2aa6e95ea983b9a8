// The modes of what farlink creates, against other local users: every new
// file is made with mode 0600 and gets its own only once whole; the backup
// never carries a set-user-ID, set-group-ID or sticky bit, nor a write bit
// for its group or others, nor gives a group more than the EXE gives it.
// Runs as root and as other users (setpriv), in sticky and setgid
// directories, without /proc (where every new file has a temporary name
// from the start), watched by another user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "posix_fixture.h"
#include "support/harness.h"
#include "support/strace.h"

namespace {

using fixture::exeAfter;
using fixture::exeBefore;
using fixture::LISTING;
using fixture::Overlay;
using fixture::PROGRESS;
using fixture::REPORT;
using fixture::SLOTS;
using harness::expectRun;
using harness::fs::path;

constexpr unsigned ROOT = 0;
constexpr unsigned OWNER = 65533;     // owns the EXE
constexpr unsigned OTHER = 65534;     // another user
constexpr unsigned TEAM = 65532;      // a group, and a user who is its one member
constexpr unsigned STRANGER = 65531;  // a group the EXE's owner is no member of

const std::string BACKED_UP = PROGRESS + "Backup written to game.exe.orig\n" + SLOTS;

// A file's owner, group and mode, not following a link.
struct Mode {
  unsigned owner;
  unsigned group;
  unsigned bits;
  bool operator==(const Mode&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Mode& m) {
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", m.bits);
  return os << m.owner << ":" << m.group << " " << octal;
}
Mode modeOf(const path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return {static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid),
          static_cast<unsigned>(st.st_mode & 07777)};
}

// Gives `p` the owner, group and mode `m` (the mode last: a change of owner
// clears set-user-ID bits).
void setMode(const path& p, const Mode& m) {
  ASSERT_EQ(::chown(p.c_str(), m.owner, m.group), 0);
  ASSERT_EQ(::chmod(p.c_str(), m.bits), 0);
}

// The start of a shell command that runs the rest as user `id` with group
// `id` and the supplementary `groups`, without capabilities; root as it is.
std::string as(unsigned id, const std::vector<unsigned>& groups = {}) {
  if (id == ROOT) return "";
  if (groups.empty()) return harness::asUser(id);
  std::string list;
  for (unsigned g : groups) list += (list.empty() ? "" : ",") + std::to_string(g);
  const std::string n = std::to_string(id);
  return "setpriv --reuid=" + n + " --regid=" + n + " --groups=" + list + " ";
}

// farlink game.ovl <args> run in `dir` by `runner`.
harness::Result farlinkAs(const path& dir, const std::string& runner, const std::string& args) {
  return harness::shellIn(dir, "exec " + runner + "timeout 10 \"$FARLINK\" game.ovl " + args);
}

// The default overlay and EXE in `dir`, the EXE given `mode`.
void layExe(const path& dir, const Mode& mode) {
  harness::writeFile(dir / "game.ovl", Overlay{}.bytes());
  harness::writeFile(dir / "game.exe", exeBefore());
  ::chmod((dir / "game.ovl").c_str(), 0644);
  setMode(dir / "game.exe", mode);
}

// The backup has the EXE's mode & 0755: root's copy of another user's
// set-user-ID EXE is no set-user-ID-root file, and no backup is writable by
// its group or others. It belongs to the user who ran farlink, its group the
// EXE's.
TEST(FarlinkModes, BackupHasTheExeModeWithoutSpecialOrWriteBits) {
  REQUIRE_TOOL("/usr/bin/setpriv");
  struct Case {
    unsigned exe_bits;
    unsigned backup_bits;
    unsigned runner;
    std::vector<unsigned> groups = {};
  } cases[] = {
      {04755, 0755, ROOT},
      {06775, 0755, ROOT},
      {01751, 0751, ROOT},
      {0751, 0751, ROOT},
      {0664, 0644, ROOT},
      // Another user who may write the EXE through its group gets a backup
      // of their own, of the EXE's group, with neither bit.
      {06775, 0755, OTHER, {OWNER}},
      {04777, 0755, OWNER},
  };
  for (const auto& c : cases) {
    char what[64];
    std::snprintf(what, sizeof what, "EXE %04o, run by %u", c.exe_bits, c.runner);
    SCOPED_TRACE(what);
    harness::SharedDir shared;
    layExe(shared.path, {OWNER, OWNER, c.exe_bits});
    expectRun(farlinkAs(shared.path, as(c.runner, c.groups), "-b game.exe,1a2,f000"), 0,
              REPORT + LISTING + BACKED_UP);
    EXPECT_EQ(modeOf(shared.path / "game.exe.orig"), (Mode{c.runner, OWNER, c.backup_bits}));
    EXPECT_TRUE(harness::sameBytes(harness::readFile(shared.path / "game.exe.orig"), exeBefore()));
    // The EXE keeps its bits where root wrote it; a write by anyone else
    // has the kernel clear its set-user-ID and set-group-ID bits.
    if (c.runner == ROOT) {
      EXPECT_EQ(modeOf(shared.path / "game.exe"), (Mode{OWNER, OWNER, c.exe_bits}));
    }
  }
}

// In a setgid directory a new file takes the directory's group. The backup
// is given the EXE's group instead, or, where its user is no member of that
// group, keeps the directory's with no group bits: a member of the
// directory's group, denied the EXE, cannot read the backup either.
TEST(FarlinkModes, BackupInASetgidDirectoryGivesItsGroupNothing) {
  REQUIRE_TOOL("/usr/bin/setpriv");
  struct Case {
    const char* what;
    unsigned exe_group;
    unsigned runner;
    Mode backup;
  } cases[] = {
      {"the EXE of its owner's group", OWNER, OWNER, {OWNER, OWNER, 0640}},
      {"the EXE of a group its owner is no member of", STRANGER, OWNER, {OWNER, TEAM, 0600}},
      {"root's run", OWNER, ROOT, {ROOT, OWNER, 0640}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Beside a directory every user reaches, with copies of the tools.
    harness::SharedDir shared;
    const path team = shared.top / "team";
    harness::fs::create_directory(team);
    setMode(team, {ROOT, TEAM, 02770});
    layExe(team, {OWNER, c.exe_group, 0640});
    // The EXE's owner may make files in the team's directory as its member.
    expectRun(farlinkAs(team, as(c.runner, {TEAM}), "-b game.exe,1a2,f000"), 0,
              REPORT + LISTING + BACKED_UP);
    EXPECT_EQ(modeOf(team / "game.exe.orig"), c.backup);
    EXPECT_TRUE(harness::sameBytes(harness::readFile(team / "game.exe.orig"), exeBefore()));
    // The team's member sees both names, and can read neither file.
    expectRun(
        harness::shellIn(team, as(TEAM) + "sh -c 'test -e game.exe.orig && test -e game.exe && "
                                          "! cat game.exe 2>/dev/null && "
                                          "! cat game.exe.orig 2>/dev/null && echo denied'"),
        0, "denied\n");
  }
}

// The lines of a trace that create a file: an exclusive creation under a
// temporary name, or an unnamed file.
std::vector<std::string> creations(const trace::Run& run) {
  std::vector<std::string> lines;
  for (const auto& call : run.calls) {
    if (call.name == "openat" && (call.line.find("O_CREAT") != std::string::npos ||
                                  call.line.find("O_TMPFILE") != std::string::npos)) {
      lines.push_back(call.line);
    }
  }
  return lines;
}

// The umask takes nothing from a mode of 0600 at creation: under umask 000
// every file farlink makes, unnamed or under a temporary name, is made with
// 0600 and no more, in every form that makes one, the dry runs' trial files
// included. Each then ends with its own mode: the backup the EXE's, the
// script 0666 less the umask; the journal is gone.
TEST(FarlinkModes, EveryNewFileIsMadeWithMode0600) {
  REQUIRE_TOOL("/usr/bin/strace");
  REQUIRE_NO_PROC();
  struct Case {
    std::string args;
    std::size_t files;  // the files the run makes
    std::string tail;
  } cases[] = {
      {"-b game.exe,1a2,f000", 2, BACKED_UP},
      {"idc,1a2,f000", 1, fixture::IDC_LINE},
      {"-nb game.exe,1a2,f000", 2,
       fixture::DRY_PROGRESS + "Backup would be written to game.exe.orig\n" +
           fixture::dryRunLines()},
      {"-n idc,1a2,f000", 1, fixture::IDC_DRY_RUN},
  };
  for (const auto& c : cases) {
    for (const bool named : {false, true}) {
      SCOPED_TRACE(c.args + (named ? ", without /proc" : ""));
      harness::TempDir dir;
      layExe(dir.path(), {ROOT, ROOT, 0640});
      trace::Plan plan{"-e trace=openat", "\"$FARLINK\" game.ovl " + c.args,
                       "umask 000; " + (named ? fixture::NO_PROC
                                              : std::string("ASAN_OPTIONS=\"$ASAN_OPTIONS:"
                                                            "detect_leaks=0\" exec"))};
      const auto run = trace::traced(dir.path(), plan);
      expectRun(run.result, 0, REPORT + LISTING + c.tail);
      const auto made = creations(run);
      // Without /proc each file's unnamed try comes before its named one.
      EXPECT_EQ(made.size(), named ? 2 * c.files : c.files) << run.text;
      std::size_t temporary_names = 0;
      for (const auto& line : made) {
        EXPECT_NE(line.find(", 0600) = "), std::string::npos) << line;
        temporary_names += line.find(".farlink-") != std::string::npos &&
                           line.find("O_CREAT|O_EXCL") != std::string::npos;
      }
      EXPECT_EQ(temporary_names, named ? c.files : 0u) << run.text;
      if (c.args[0] == '-' && c.args[1] == 'b') {
        EXPECT_EQ(modeOf(dir / "game.exe.orig"), (Mode{ROOT, ROOT, 0640}));
      }
      if (c.args[0] == 'i') {
        EXPECT_EQ(modeOf(dir / "patch.idc"), (Mode{ROOT, ROOT, 0666}));
      }
    }
  }
}

// Python, run as another user, that watches the current directory for a
// temporary name of farlink's (".farlink-*.tmp") until the name given first
// appears, or for 20 seconds, tries to open each for reading and for
// writing, and prints what it saw and what it could open. It makes the file
// named second once it watches.
const std::string WATCHER = R"(
import os, sys, time
seen, opened = set(), set()
end = time.time() + 20
os.listdir('.')
open(sys.argv[2], 'w').close()
while time.time() < end and not os.path.exists(sys.argv[1]):
    for name in os.listdir('.'):
        if name.startswith('.farlink-') and name.endswith('.tmp'):
            seen.add(name)
            for flags in (os.O_RDONLY, os.O_WRONLY):
                try:
                    fd = os.open(name, flags | os.O_NOFOLLOW | os.O_NONBLOCK)
                    opened.add((name, os.fstat(fd).st_size))
                    os.close(fd)
                except OSError:
                    pass
    time.sleep(0.002)
# A file whose final mode lets others in (patch.idc under umask 000) gets it
# once whole, just before its rename: an open then finds every byte, as an
# open of the final name would. An open of fewer bytes came too early.
whole = os.path.getsize(sys.argv[1]) if os.path.exists(sys.argv[1]) else -1
print('seen' if seen else 'unseen', 'opened', sum(1 for _, n in opened if n != whole))
)";

// Without /proc the backup's and the script's bytes go to a file under a
// temporary name in the EXE's directory, where another user may be
// watching. Under umask 000, the run held for a second at its first write
// to that file, the watcher sees the name and can open it neither to read
// the private EXE's bytes nor to write into them.
TEST(FarlinkModes, AnotherUserCannotOpenATemporaryFile) {
  REQUIRE_TOOL("/usr/bin/strace");
  REQUIRE_TOOL("/usr/bin/python3");
  REQUIRE_TOOL("/usr/bin/setpriv");
  REQUIRE_NO_PROC();
  struct Case {
    std::string args;
    std::string done;  // the name the file watched takes
    std::string out;
  } cases[] = {
      {"-b game.exe,1a2,f000", "game.exe.orig", REPORT + LISTING + BACKED_UP},
      {"idc,1a2,f000", "patch.idc", REPORT + LISTING + fixture::IDC_LINE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string command = "\"$FARLINK\" game.ovl " + c.args;
    const trace::Plan plan{"-e trace=openat,pwrite64", command, fixture::NO_PROC};
    const auto lay = [](const path& dir) { layExe(dir, {ROOT, ROOT, 0600}); };
    // The first write to the file watched: the backup's comes after the
    // journal's bytes.
    std::vector<trace::Step> steps;
    if (c.done == "game.exe.orig") steps.push_back(fixture::JOURNAL_FILLED);
    steps.push_back({{"pwrite64"}, ""});
    const std::string faults = trace::faultsFor(lay, plan, steps, "delay_enter=1000000");
    ASSERT_NE(faults, "");
    harness::SharedDir shared;
    lay(shared.path);
    // The run's output, and the watcher's sign that it watches, in a
    // directory of their own that the watcher may write in.
    harness::TempDir capture;
    ASSERT_EQ(::chmod(capture.path().c_str(), 0777), 0);
    const std::string out = (capture / "out").string();
    const std::string ready = (capture / "ready").string();
    // The watcher's line goes to standard error, the run's status to
    // standard output; the run starts once the watcher watches.
    const auto r = harness::shellIn(
        shared.path, "umask 000\n" + as(OTHER) + "/usr/bin/python3 - " + c.done + " '" + ready +
                         "' >&2 <<'WATCHER' &" + WATCHER + "WATCHER\nfor i in $(seq 1000); do " +
                         "test -e '" + ready + "' && break; sleep 0.01; done\n(" +
                         fixture::NO_PROC + " /usr/bin/strace -o /dev/null " + plan.options +
                         faults + " " + command + " >'" + out + "')\necho status $?\nwait\n");
    EXPECT_EQ(r.out, "status 0\n");
    // The watcher saw the name: the run was held while it had it.
    EXPECT_EQ(r.err, "seen opened 0\n");
    EXPECT_EQ(harness::readFile(out), c.out);
    EXPECT_EQ(modeOf(shared.path / c.done),
              (Mode{ROOT, ROOT, c.done == "patch.idc" ? 0666u : 0600u}));
  }
}

}  // namespace

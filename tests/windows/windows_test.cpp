// What farlink promises on Windows through Windows' own means, each shown
// with those means: a LockFileEx lock held by another process stops a patch
// but no reader, Ctrl+C in the middle of the patch's write waits for the
// table to be whole, and a run ended by TerminateProcess leaves no
// temporary file. (The journal's name, rollback and trust rule are in
// files_test.cpp.)
#include <windows.h>
// After windows.h, which they need.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "overlay/fixture.h"
#include "support/harness.h"

namespace {

using fixture::DRY_PROGRESS;
using fixture::exeAfter;
using fixture::exeBefore;
using fixture::journalName;
using fixture::LISTING;
using fixture::Overlay;
using fixture::PROGRESS;
using fixture::REPORT;
using fixture::SLOTS;
using harness::expectRun;
using harness::Files;
using Workspace = fixture::OverlayWorkspace;

const std::string PATCH = "game.exe,1a2,f000";

// The status of a run that Ctrl+C ended (STATUS_CONTROL_C_EXIT).
const int CTRL_C_EXIT = static_cast<int>(0xC000013AUL);
// The status of a run that Child::kill() ended.
constexpr int KILLED = 128 + 9;

// The lock of a run in progress, held here by this process as another run's
// would be: LockFileEx on the one byte at 2^64 - 2, exclusive. A patch, its
// dry run and a backup's run stop at once with one line, and nothing
// changes; a report and --find, which only read, run as ever.
TEST(WindowsLock, LockHeldByAnotherProcessStopsThePatchAlone) {
  Workspace ws(Overlay{}, exeBefore());
  const auto report = ws.farlink({});
  const auto find = ws.harness::Workspace::farlink({"-f", "game.ovl", "game.exe"});
  ASSERT_EQ(report.status, 0);
  ASSERT_EQ(find.status, 0);
  const Files before = ws.files();
  const HANDLE exe = ::CreateFileW((ws.dir / "game.exe").c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(exe, INVALID_HANDLE_VALUE);
  OVERLAPPED at{};
  at.Offset = 0xfffffffe;
  at.OffsetHigh = 0xffffffff;
  ASSERT_TRUE(::LockFileEx(exe, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{PATCH}, {"-n", PATCH}, {"-b", PATCH}}) {
    SCOPED_TRACE(args[0]);
    expectRun(ws.farlink(args), 1,
              REPORT + LISTING + (args[0] == "-n" ? DRY_PROGRESS : PROGRESS) +
                  "File is locked by another run: game.exe\n");
    EXPECT_EQ(ws.files(), before);
  }
  expectRun(ws.harness::Workspace::farlink({"-f", "game.ovl", "game.exe"}), 0, find.out);
  expectRun(ws.farlink({}), 0, report.out);
  ::UnlockFileEx(exe, 0, 1, 0, &at);
  ::CloseHandle(exe);
  expectRun(ws.farlink({PATCH}), 0, REPORT + LISTING + PROGRESS + SLOTS);
  EXPECT_EQ(ws.files(), (Files{{"game.ovl", Overlay{}.bytes()}, {"game.exe", exeAfter()}}));
}

// Whether a run started as a harness::Child is still running, for a test
// that waits for something the run makes, for ten seconds at most.
class Watch {
 public:
  explicit Watch(const harness::Child& run)
      : process_(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(run.pid()))),
        started_(std::chrono::steady_clock::now()) {}
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() {
    if (process_ != nullptr) ::CloseHandle(process_);
  }
  // Whether the run ends within `limit` from now.
  bool endsWithin(std::chrono::milliseconds limit) const {
    return process_ != nullptr &&
           ::WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  }
  bool running() const {
    return process_ != nullptr && ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT &&
           std::chrono::steady_clock::now() - started_ < std::chrono::seconds(10);
  }

 private:
  HANDLE process_;
  std::chrono::steady_clock::time_point started_;
};

// Whether `dir` holds new files (none of `before`), each with bytes in it. A
// new temporary file is marked for deletion only just after its creation,
// and a kill between the two calls leaves it behind, empty (no call makes a
// file marked already and lets the mark come off again); its first bytes
// come after the mark. An empty new file may be in that moment: the backup
// whole and the journal's temporary file just made, say.
bool newFilesHaveData(const harness::fs::path& dir, const Files& before) {
  std::error_code ec;
  bool any = false;
  for (harness::fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (before.count(it->path().filename().string()) != 0) continue;
    std::error_code size_ec;
    const auto size = harness::fs::file_size(it->path(), size_ec);
    if (size_ec || size == 0) return false;
    any = true;
  }
  return any;
}

// A console of this process's own, which the runs it starts share, so that
// a console control event reaches them and no other process. Under wine a
// program started from the host has a console that takes no control events
// (GenerateConsoleCtrlEvent fails with ERROR_INVALID_ACCESS); a new one
// does, as on Windows. The standard handles stay as they were.
void ownConsole() {
  ::FreeConsole();
  ASSERT_TRUE(::AllocConsole()) << ::GetLastError();
}

// Ctrl+C as the console sends it to every process on it, this one ignoring
// it meanwhile; a moment later, once the runs' handlers have it.
void sendCtrlC() {
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  EXPECT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << ::GetLastError();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ::SetConsoleCtrlHandler(nullptr, FALSE);
}

// An overlay of 65535 slots and its EXE, whose table's write takes long
// enough for a test to catch the run inside it.
Overlay bigOverlay() {
  Overlay o;
  o.first_slot = 0;
  o.offsets.resize(65535);
  for (std::size_t k = 0; k < o.offsets.size(); ++k) {
    o.offsets[k] = static_cast<std::uint16_t>(k * 40503u);
  }
  return o;
}
const std::string BIG_PATCH = "game.exe,0,f000";

// Ctrl+C while the table is written: the run is stopped where its journal
// is named (inside the hold, which names it and removes it), sent Ctrl+C and
// let go. It finishes the table, removes the journal, and only then ends,
// with Ctrl+C's status: every line of an uninterrupted run out, the EXE
// whole. A run that was past the hold when it stopped is tried again.
TEST(WindowsCtrlC, DuringTheHoldTheTableIsFinishedFirst) {
  ownConsole();
  const Overlay o = bigOverlay();
  const std::string exe = fixture::makeExe(o.offsets.size() * 5, 0, o.offsets.size());
  Workspace reference(o, exe);
  const auto done = reference.farlink({BIG_PATCH});
  ASSERT_EQ(done.status, 0) << done.out;
  const Files patched = reference.files();
  bool caught = false;
  for (int attempt = 0; attempt < 30 && !caught; ++attempt) {
    Workspace ws(o, exe);
    const harness::fs::path journal =
        ws.dir / journalName(fixture::identityOf(ws.dir / "game.exe"));
    harness::Child run(ws.dir.path(), FARLINK_BIN, {"game.ovl", BIG_PATCH});
    const Watch watch(run);
    while (::GetFileAttributesW(journal.c_str()) == INVALID_FILE_ATTRIBUTES && watch.running()) {
    }
    run.suspend();
    caught = ::GetFileAttributesW(journal.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (caught) sendCtrlC();
    run.resume();
    // A run that deadlocked would be waited for for ever: it is ended, and
    // the case fails instead.
    if (!watch.endsWithin(std::chrono::seconds(20))) {
      run.kill();
      ADD_FAILURE() << "still running 20 s after Ctrl+C (a deadlock)";
    }
    const auto r = run.finish();
    if (!caught) continue;
    expectRun(r, CTRL_C_EXIT, done.out);
    EXPECT_EQ(ws.files(), patched);
  }
  EXPECT_TRUE(caught) << "no run was caught inside its hold";
}

// Whether `name` has the shape of a journal's name:
// .farlink-<16 hex digits>-<16 hex digits>.jnl.
bool isJournalName(const std::string& name) {
  if (name.size() != 9 + 16 + 1 + 16 + 4 || name.rfind(".farlink-", 0) != 0 || name[25] != '-' ||
      name.substr(42) != ".jnl") {
    return false;
  }
  for (std::size_t i = 9; i < 42; ++i) {
    if (i != 25 && std::string_view("0123456789abcdef").find(name[i]) == std::string::npos) {
      return false;
    }
  }
  return true;
}

// Whether `name` is one of the run's temporary names, .farlink-<8 hex
// digits>.tmp.
bool isTemporaryName(const std::string& name) {
  if (name.size() != 9 + 8 + 4 || name.rfind(".farlink-", 0) != 0 || name.substr(17) != ".tmp") {
    return false;
  }
  return name.find_first_not_of("0123456789abcdef", 9) == 17;
}

// The names that a run may leave behind when it is ended at any point: its
// files, whole or not yet made, and the journal of an interrupted patch.
// Also an empty temporary file: Windows has no call that creates a file
// already marked for deletion and lets the mark come off later, so a kill
// in the moment between the creation and the mark leaves the file as it was
// made, with nothing in it. Nothing is written to it before its mark.
::testing::AssertionResult leftOnlyItsFiles(const Files& files,
                                            const std::set<std::string>& allowed) {
  for (const auto& [name, bytes] : files) {
    if (isTemporaryName(name) && bytes.empty()) continue;
    if (allowed.count(name) == 0 && !isJournalName(name)) {
      return ::testing::AssertionFailure() << name << " was left (" << bytes.size() << " bytes)";
    }
  }
  return ::testing::AssertionSuccess();
}

// A run ended by TerminateProcess as soon as its new files have bytes in
// them (the backup's or the script's temporary file, or the journal's), and at a
// series of moments after its start: no temporary file is left, and each
// file that is there is whole: the backup the EXE as it was, the script the
// uninterrupted run's, the EXE as it was or patched (torn only beside its
// journal).
TEST(WindowsKill, NoTemporaryFileIsLeft) {
  const Overlay o = bigOverlay();
  const std::string exe = fixture::makeExe(o.offsets.size() * 5, 0, o.offsets.size());
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-b", BIG_PATCH}, {"idc,0,f000"}}) {
    SCOPED_TRACE(args[0]);
    Workspace reference(o, exe);
    const auto done = reference.farlink(args);
    ASSERT_EQ(done.status, 0) << done.out;
    const Files whole = reference.files();
    int killed = 0;
    for (int delay = -1; delay < 64; delay = delay < 1 ? delay + 1 : delay * 2) {
      SCOPED_TRACE("killed " + (delay < 0 ? std::string("once its new files have bytes")
                                          : "after " + std::to_string(delay) + " ms"));
      Workspace ws(o, exe);
      const Files before = ws.files();
      harness::Child run(ws.dir.path(), FARLINK_BIN, [&] {
        std::vector<std::string> a{"game.ovl"};
        a.insert(a.end(), args.begin(), args.end());
        return a;
      }());
      if (delay < 0) {
        const Watch watch(run);
        while (!newFilesHaveData(ws.dir.path(), before) && watch.running()) {
        }
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      }
      run.kill();
      const auto r = run.finish();
      if (r.status == KILLED) ++killed;
      // The run was ended while its new files, past their deletion marks,
      // were there: the moment the marks are for.
      if (delay < 0) {
        EXPECT_EQ(r.status, KILLED) << "the run ended before its kill";
      }
      const Files after = ws.files();
      EXPECT_TRUE(leftOnlyItsFiles(after, {"game.ovl", "game.exe", "game.exe.orig", "patch.idc"}));
      bool journal = false;
      for (const auto& [name, bytes] : after) {
        if (isJournalName(name)) journal = true;
        if (name == "game.exe.orig" || name == "patch.idc") {
          EXPECT_EQ(bytes, whole.at(name)) << name;
        }
      }
      if (!journal) {
        const std::string& now = after.at("game.exe");
        EXPECT_TRUE(now == exe || now == whole.at("game.exe"));
      }
    }
    EXPECT_GT(killed, 0) << "every run ended before it was killed";
  }
}

}  // namespace

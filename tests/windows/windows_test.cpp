// What farlink promises on Windows through Windows' own means, each shown
// with those means: a journal whose DACL lets others write it is refused, a
// LockFileEx lock held by another process stops a patch but no reader, Ctrl+C
// in the middle of the patch's write waits for the table to be whole, and a
// run ended by TerminateProcess leaves no temporary file. A torn table's
// rollback runs here as on Linux, its journal named by the volume serial and
// file index.
#include <windows.h>
// After windows.h, which they need.
#include <gtest/gtest.h>
#include <sddl.h>

#include <chrono>
#include <cstdint>
#include <iostream>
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
using fixture::journalOf;
using fixture::LISTING;
using fixture::Overlay;
using fixture::PROGRESS;
using fixture::REPORT;
using fixture::SLOTS;
using harness::expectRun;
using harness::Files;
using Workspace = fixture::OverlayWorkspace;

const std::string PATCH = "game.exe,1a2,f000";
const std::string ROLLED_BACK = "Rolled back an interrupted patch of game.exe\n";

// The status of a run that Ctrl+C ended (STATUS_CONTROL_C_EXIT).
const int CTRL_C_EXIT = static_cast<int>(0xC000013AUL);
// The status of a run that Child::kill() ended.
constexpr int KILLED = 128 + 9;

std::string notOwn(const std::string& leaf) {
  return "Journal " + leaf + " is not this user's own, left as it is\n";
}

// The SID of the user this test runs as, in SDDL's string form.
std::string userSid() {
  HANDLE token = nullptr;
  EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  alignas(TOKEN_USER) unsigned char buffer[256];
  DWORD size = 0;
  EXPECT_TRUE(::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
  ::CloseHandle(token);
  char* text = nullptr;
  EXPECT_TRUE(::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text));
  const std::string sid = text;
  ::LocalFree(text);
  return sid;
}

// Sets the DACL of `path` to the one of `sddl` ("D:P(...)..."), protected
// from inheritance; "D:NO_ACCESS_CONTROL" stands for a NULL DACL.
void setDacl(const harness::fs::path& path, const std::string& sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                                     &sd, nullptr))
      << sddl;
  const BOOL set = ::SetFileSecurityW(
      path.c_str(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, sd);
  ::LocalFree(sd);
  ASSERT_TRUE(set) << sddl << ": " << ::GetLastError();
}

// Whether the DACL of `path`, as the file system keeps it, lets anyone but
// the file's owner, SYSTEM and Administrators write the file (a NULL DACL
// lets everyone): what a test that plants such a DACL must see before it
// expects farlink to refuse the file. Wine on a volume without extended
// attributes keeps a DACL only as far as the mode bits tell it, and reads
// back one that no longer grants the right.
bool othersMayWrite(const harness::fs::path& path) {
  constexpr DWORD WRITES = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | DELETE |
                           GENERIC_WRITE | GENERIC_ALL;
  DWORD size = 0;
  const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  ::GetFileSecurityW(path.c_str(), what, nullptr, 0, &size);
  std::vector<unsigned char> sd(size);
  if (!::GetFileSecurityW(path.c_str(), what, sd.data(), size, &size)) return false;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  PSID owner = nullptr;
  if (!::GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted) ||
      !::GetSecurityDescriptorOwner(sd.data(), &owner, &defaulted)) {
    return false;
  }
  if (!present || dacl == nullptr) return true;
  for (DWORD k = 0; k < dacl->AceCount; ++k) {
    void* ace = nullptr;
    if (!::GetAce(dacl, k, &ace)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
      continue;
    }
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if ((allowed->Mask & WRITES) != 0 && !::EqualSid(sid, owner) &&
        !::IsWellKnownSid(sid, WinLocalSystemSid) &&
        !::IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) {
      return true;
    }
  }
  return false;
}

// The DACL that farlink gives a file it makes: full control for its owner.
std::string ownerOnly() {
  return "D:P(A;;FA;;;" + userSid() + ")";
}

// A workspace holding the default overlay, `exe`, and game.exe's journal of
// a patch killed in the table's write, which only its owner may write.
struct JournalWorkspace : Workspace {
  std::string leaf;
  explicit JournalWorkspace(const std::string& exe) : fixture::OverlayWorkspace(Overlay{}, exe) {
    leaf = journalName(fixture::identityOf(dir / "game.exe"));
    write(leaf, journalOf(dir / "game.exe"));
    setDacl(dir / leaf, ownerOnly());
  }
};

// The table torn half-way, with its journal: the next run puts the table's
// bytes back, says so, and patches; the journal is gone.
TEST(WindowsJournal, TornTableIsRolledBack) {
  JournalWorkspace ws(fixture::tornExe());
  expectRun(ws.farlink({PATCH}), 0, REPORT + LISTING + PROGRESS + ROLLED_BACK + SLOTS);
  EXPECT_EQ(ws.files(), (Files{{"game.ovl", Overlay{}.bytes()}, {"game.exe", exeAfter()}}));
}

// A journal that anyone but its owner, SYSTEM and Administrators may write,
// one way or another, is never read for its bytes: one line names it, in a
// dry run too, and nothing changes.
TEST(WindowsTrust, JournalThatOthersMayWriteIsRefused) {
  const std::string owner = "(A;;FA;;;" + userSid() + ")";
  const struct {
    const char* what;
    std::string dacl;
  } cases[] = {
      {"Everyone may write its data", "D:P" + owner + "(A;;0x2;;;WD)"},
      {"Users may append to it", "D:P" + owner + "(A;;0x4;;;BU)"},
      {"Everyone may change its DACL", "D:P" + owner + "(A;;WD;;;WD)"},
      {"Everyone may take it over", "D:P" + owner + "(A;;WO;;;WD)"},
      {"Everyone may delete it", "D:P" + owner + "(A;;SD;;;WD)"},
      {"Everyone has GENERIC_WRITE", "D:P" + owner + "(A;;GW;;;WD)"},
      {"Everyone has GENERIC_ALL", "D:P" + owner + "(A;;GA;;;WD)"},
      {"a NULL DACL", "D:NO_ACCESS_CONTROL"},
  };
  std::vector<std::string> kept_otherwise;
  for (const auto& c : cases) {
    for (const bool dry : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (dry ? ", dry run" : ""));
      JournalWorkspace ws(exeBefore());
      setDacl(ws.dir / ws.leaf, c.dacl);
      if (!othersMayWrite(ws.dir / ws.leaf)) {
        if (!dry) kept_otherwise.push_back(c.what);
        continue;
      }
      const Files before = ws.files();
      std::vector<std::string> args{PATCH};
      if (dry) args.insert(args.begin(), "-n");
      expectRun(ws.farlink(args), 1,
                REPORT + LISTING + (dry ? DRY_PROGRESS : PROGRESS) + notOwn(ws.leaf));
      EXPECT_EQ(ws.files(), before);
    }
  }
  // Under wine some of them; on Windows none.
  ASSERT_LT(kept_otherwise.size(), std::size(cases)) << "no DACL was kept as it was set";
  for (const auto& what : kept_otherwise) {
    std::cout << "not shown here (the DACL read back grants no one else a write): " << what << "\n";
  }
}

// What the rule lets pass: reading by anyone, writing by SYSTEM and
// Administrators, and an ACE that is inherited only (which a file's access
// never uses). Wine reads back a DACL other than the one set, so this is
// shown on Windows itself.
TEST(WindowsTrust, JournalOnlyItsOwnerMayWriteIsRolledBack) {
  const std::string owner = "(A;;FA;;;" + userSid() + ")";
  for (const std::string& dacl :
       {"D:P" + owner, "D:P" + owner + "(A;;FR;;;WD)(A;;FA;;;SY)(A;;FA;;;BA)",
        "D:P" + owner + "(A;OIIO;FA;;;WD)"}) {
    SCOPED_TRACE(dacl);
    JournalWorkspace ws(exeBefore());
    setDacl(ws.dir / ws.leaf, dacl);
    expectRun(ws.farlink({PATCH}), 0, REPORT + LISTING + PROGRESS + ROLLED_BACK + SLOTS);
    EXPECT_EQ(ws.files(), (Files{{"game.ovl", Overlay{}.bytes()}, {"game.exe", exeAfter()}}));
  }
}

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

// The number of entries in `dir`.
std::size_t entries(const harness::fs::path& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (harness::fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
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

// The names that a run may leave behind when it is ended at any point: its
// files, whole or not yet made, and the journal of an interrupted patch.
::testing::AssertionResult leftOnlyItsFiles(const Files& files,
                                            const std::set<std::string>& allowed) {
  for (const auto& [name, bytes] : files) {
    if (allowed.count(name) == 0 && !isJournalName(name)) {
      return ::testing::AssertionFailure() << name << " was left";
    }
  }
  return ::testing::AssertionSuccess();
}

// A run ended by TerminateProcess as soon as its first new file shows (the
// backup's or the script's temporary file, or the journal's), and at a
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
      SCOPED_TRACE("killed " + (delay < 0 ? std::string("at its first new file")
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
        while (entries(ws.dir.path()) == before.size() && watch.running()) {
        }
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      }
      run.kill();
      const auto r = run.finish();
      if (r.status == KILLED) ++killed;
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

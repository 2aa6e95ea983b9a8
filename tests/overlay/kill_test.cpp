// SIGKILL, which nothing can hold, struck at many points of the largest
// patch: at the entry of each call of the write path (held there by strace,
// swept over the calls' numbers), and at random moments just after the last
// slot line, inside the journal's and the table's writes and flushes. After
// each kill the EXE is the old one or the new one whole, or the next run
// rolls it back and ends with it whole; and after that next run, no journal
// or temporary file is left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "posix_fixture.h"
#include "support/harness.h"

namespace {

using fixture::Overlay;
using harness::Files;
using Workspace = fixture::OverlayWorkspace;

struct Big {
  Overlay ovl;
  std::string before;
  std::string after;
  std::string out;  // the whole output of the patch
  Big() {
    ovl.first_slot = 0;
    ovl.offsets.resize(65535);
    for (std::size_t i = 0; i < ovl.offsets.size(); ++i) {
      ovl.offsets[i] = static_cast<std::uint16_t>(i * 7 + 3);
    }
    before = fixture::makeExe(65535 * 5 + 16, 0, 65535);
    after = fixture::patched(before, ovl, 0, 0xf000);
    out = fixture::reportAndListing(ovl) +
          "Patching file game.exe at offset 0x0, table len = 0x4fffb - end at 0x4fffb\n" +
          fixture::slotLines(ovl, 0, 0xf000);
  }
};
const Big& big() {
  static const Big b;
  return b;
}

// What one kill left, once the next run has seen to it.
struct Tally {
  int tries = 0;
  int killed = 0;
  int rolled_back = 0;
  int torn = 0;      // an EXE neither old nor new, and no rollback that mended it
  int leftover = 0;  // a journal or temporary file that outlived the next run
};

// Checks the workspace after a kill, running the patch once more where the
// EXE is not whole or a file other than the two inputs is there.
void afterKill(const Workspace& ws, Tally& t) {
  const Big& b = big();
  const std::string exe = ws.exe();
  const bool whole = exe == b.before || exe == b.after;
  if (whole && ws.files().size() == 2) return;
  const auto r = ws.farlink({"game.exe,0,f000"});
  const std::string progress =
      "Patching file game.exe at offset 0x0, table len = 0x4fffb - end at 0x4fffb\n";
  const std::string listing = fixture::reportAndListing(b.ovl);
  const std::string rolled = listing + progress + "Rolled back an interrupted patch of game.exe\n" +
                             b.out.substr(listing.size() + progress.size());
  const bool said_rolled_back = r.status == 0 && r.out == rolled && r.err.empty();
  if (said_rolled_back) ++t.rolled_back;
  const bool ended_whole = r.status == 0 && ws.exe() == b.after;
  // Torn: not whole after the kill and not mended by a rollback, or not
  // whole after the next run either.
  if ((!whole && !said_rolled_back) || !ended_whole) ++t.torn;
  if (ws.files().size() != 2) ++t.leftover;
}

// The numbers of the calls named `call` made by a whole patch, traced alone.
int callsOf(const std::string& call) {
  Workspace ws(big().ovl, big().before);
  const auto r = ws.strace({"-o", "calls", "--seccomp-bpf", "-f", "-e", "trace=" + call,
                            FARLINK_BIN, "game.ovl", "game.exe,0,f000"});
  EXPECT_EQ(r.status, 0);
  const std::string trace = ws.read("calls");
  int n = 0;
  for (std::size_t at = 0; (at = trace.find(call + "(", at)) != std::string::npos; ++at) ++n;
  return n;
}

// The text of a file, or "" where it cannot be read (not made yet).
std::string readIfThere(const std::string& path) {
  try {
    return harness::readFile(path);
  } catch (const std::exception&) {
    return "";
  }
}

// Whether process `pid`, a child not yet waited for, has ended.
bool ended(int pid) {
  const std::string stat = readIfThere("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

// The process id on the line of the n-th call `call` of a trace made with
// -f (each line the id, blanks, the call), or -1 while the trace has none.
int processAtCall(const std::string& trace, const std::string& call, int n) {
  int seen = 0;
  for (std::size_t at = 0; at < trace.size();) {
    const std::size_t end = std::min(trace.find('\n', at), trace.size());
    const std::string line = trace.substr(at, end - at);
    const std::size_t name = line.find_first_not_of(' ', line.find(' '));
    if (name != std::string::npos && line.compare(name, call.size() + 1, call + "(") == 0 &&
        ++seen == n) {
      return std::atoi(line.c_str());
    }
    at = end + 1;
  }
  return -1;
}

// While it lives, the orphans of this process's children become its own,
// for it to wait for.
struct OrphansAdopted {
  OrphansAdopted() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~OrphansAdopted() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// Kills the patch with SIGKILL at the entry of the n-th call `call`, before
// the call runs. strace holds the run there (a delay at that call's entry,
// longer than any test) and writes the call's line out as it does; once the
// line is there the kill is sent to the process it names. A traced process
// stopped by its tracer takes the kill only once let go, so strace is then
// killed too, which lets it go: it ends by the kill at once, the call
// skipped, and is waited for here. No clock decides whether a kill lands:
// the test waits for the line, or for the run to end without it (it never
// made its n-th call: false then).
bool killAtEntry(const Workspace& ws, const std::string& call, int n) {
  const OrphansAdopted adopted;
  harness::TempDir capture;
  const std::string trace = (capture / "trace").string();
  harness::Child strace(ws.dir.path(), "/usr/bin/strace",
                        {"-o", trace, "-f", "--seccomp-bpf", "-e", "trace=" + call, "-e",
                         "inject=" + call + ":delay_enter=3600s:when=" + std::to_string(n),
                         FARLINK_BIN, "game.ovl", "game.exe,0,f000"});
  int held = -1;
  for (;;) {
    // Looked at before the trace, so that a run that has ended has its whole
    // trace read.
    const bool over = ended(strace.pid());
    held = processAtCall(readIfThere(trace), call, n);
    if (held > 0 || over) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (held <= 0) {
    EXPECT_EQ(strace.finish().status, 0);
    return false;
  }
  ::kill(held, SIGKILL);
  ::kill(strace.pid(), SIGKILL);
  EXPECT_EQ(strace.finish().status, 128 + SIGKILL);
  // The run, no longer strace's, is this process's to wait for.
  int status = 0;
  while (::waitpid(held, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The kills at the entry of every call of the write path that the EXE, the
// journal or the directory sees, each call number in turn.
TEST(FarlinkKill, AtTheEntryOfEveryCallOfTheWritePath) {
  REQUIRE_TOOL("/usr/bin/strace");
  Tally t;
  for (const std::string call : {"openat", "flock", "fcntl", "pread64", "pwrite64", "fdatasync",
                                 "linkat", "fsync", "unlink", "close"}) {
    const int count = callsOf(call);
    EXPECT_GT(count, 0) << call;
    for (int n = 1; n <= count; ++n) {
      SCOPED_TRACE(call + " " + std::to_string(n));
      Workspace ws(big().ovl, big().before);
      ++t.tries;
      if (killAtEntry(ws, call, n)) ++t.killed;
      afterKill(ws, t);
    }
  }
  std::printf("%d kills landed of %d, %d rolled back, %d torn, %d left files\n", t.killed, t.tries,
              t.rolled_back, t.torn, t.leftover);
  EXPECT_EQ(t.killed, t.tries) << "every kill must land";
  EXPECT_GT(t.rolled_back, 0);
  EXPECT_EQ(t.torn, 0) << t.tries << " kills";
  EXPECT_EQ(t.leftover, 0) << t.tries << " kills";
}

// The kills a few microseconds into the table's write, or up to a few
// milliseconds after the last slot line: inside the journal's write and
// flush, the table's write and flush, and the removal. FARLINK_KILL_TRIES sets how many (40 by
// default).
TEST(FarlinkKill, JustAfterTheLastSlotLine) {
  const Big& b = big();
  const char* tries_env = std::getenv("FARLINK_KILL_TRIES");
  const int tries = tries_env ? std::atoi(tries_env) : 40;
  std::mt19937 random(12345);
  Tally t;
  for (int i = 0; i < tries; ++i) {
    Workspace ws(b.ovl, b.before);
    harness::TempDir capture;
    const std::string out = (capture / "out").string();
    harness::Child child(ws.dir.path(), "/bin/sh",
                         {"-c", "exec \"$0\" game.ovl game.exe,0,f000 >" + out, FARLINK_BIN});
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int delay_us = 0;
    if (i % 2 == 0) {
      // Every other kill is aimed inside the table's write: it is sent a few
      // microseconds after the first stub is seen changed, read back over
      // and over (the write runs from the table's start).
      const int fd = ::open((ws.dir / "game.exe").c_str(), O_RDONLY | O_CLOEXEC);
      char first[5];
      while (std::chrono::steady_clock::now() < give_up &&
             ::pread(fd, first, sizeof first, 0) == 5 &&
             std::string(first, 5) == b.before.substr(0, 5)) {
      }
      ::close(fd);
      delay_us = static_cast<int>(random() % 40);
    } else {
      // The others wait for the whole output, then up to 8 ms: inside the
      // journal's write, the flushes, or the removal.
      struct stat st {};
      while (
          (::stat(out.c_str(), &st) != 0 || static_cast<std::size_t>(st.st_size) < b.out.size()) &&
          std::chrono::steady_clock::now() < give_up) {
      }
      delay_us = static_cast<int>(random() % 8000);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(delay_us);
    while (std::chrono::steady_clock::now() < until) {
    }
    ::kill(child.pid(), SIGKILL);
    const auto r = child.finish();
    ++t.tries;
    if (r.status == 128 + SIGKILL) ++t.killed;
    EXPECT_EQ(r.err, "");
    const int torn = t.torn;
    afterKill(ws, t);
    if (t.torn != torn) std::printf("torn: try %d, %d us\n", i, delay_us);
  }
  std::printf("%d kills landed of %d, %d rolled back, %d torn, %d left files\n", t.killed, t.tries,
              t.rolled_back, t.torn, t.leftover);
  EXPECT_GT(t.killed, 0);
  EXPECT_EQ(t.torn, 0) << t.tries << " kills";
  EXPECT_EQ(t.leftover, 0) << t.tries << " kills";
}

}  // namespace

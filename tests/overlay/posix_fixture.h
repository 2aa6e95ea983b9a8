// The overlay fixtures that only POSIX has: a tmpfs of a test's own, and
// farlink's runs under strace with a fault injected, with or without /proc.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "overlay/fixture.h"
#include "support/harness.h"
#include "support/strace.h"

namespace fixture {

// A tmpfs of its own, mounted over a fresh directory for the length of a
// test (only root may mount one).
class SmallTmpfs {
 public:
  explicit SmallTmpfs(const std::string& options) {
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  ~SmallTmpfs() {
    if (mounted_) ::umount(dir_.path().c_str());
  }
  bool mounted() const { return mounted_; }
  const harness::fs::path& path() const { return dir_.path(); }
  bool remountReadOnly() {
    return ::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  harness::TempDir dir_;
  bool mounted_ = false;
};

#define REQUIRE_MOUNT(fs)                                      \
  do {                                                         \
    if (!(fs).mounted()) {                                     \
      if (harness::inCi()) FAIL() << "cannot mount a tmpfs";   \
      GTEST_SKIP() << "cannot mount a tmpfs here (not root?)"; \
    }                                                          \
  } while (0)

// farlink game.ovl <args> run in `ws` under strace tracing `calls` (a list
// for -e trace=), with the calls that `steps` find in a first, plain trace of
// the same run, made in a copy of `ws`, given `fault`; checked for a fault
// that fired. `launcher` as trace::Plan has it, when not empty.
inline trace::Run faultedFarlink(const harness::Workspace& ws, const std::string& calls,
                                 std::vector<std::string> args,
                                 const std::vector<trace::Step>& steps, const std::string& fault,
                                 const std::string& launcher = "") {
  args.insert(args.begin(), "game.ovl");
  trace::Plan plan{"-e trace=" + calls, trace::command("FARLINK", args)};
  if (!launcher.empty()) plan.launcher = launcher;
  return trace::faulted(ws.dir.path(), trace::layFiles(ws.files()), plan, steps, fault);
}

// A trace::Plan launcher that runs strace, and the run under it, without
// /proc, unmounted in a mount namespace of their own (status 98 where it
// cannot be): an unnamed file cannot be named through /proc/self/fd there,
// so the run makes its new files under temporary names from the start.
inline const std::string NO_PROC =
    "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" exec unshare -m --propagation private sh -c "
    "'umount -l /proc || exit 98; exec \"$0\" \"$@\"'";

// Whether /proc can be unmounted in a mount namespace here (as root).
inline bool canHideProc() {
  harness::TempDir probe;
  return harness::run(probe.path(), "/usr/bin/unshare",
                      {"-m", "--propagation", "private", "sh", "-c",
                       "umount -l /proc && ! test -e /proc/self"})
             .status == 0;
}

// A sanitized build's runtime reads its options from /proc/self/environ, so
// without /proc it runs its leak checker whatever ASAN_OPTIONS says, which
// cannot work there: those builds leave these runs to the plain one.
#define REQUIRE_NO_PROC()                                                           \
  do {                                                                              \
    if (std::getenv("ASAN_OPTIONS") != nullptr) {                                   \
      GTEST_SKIP() << "a sanitized build cannot run without /proc";                 \
    }                                                                               \
    REQUIRE_TOOL("/usr/bin/unshare");                                               \
    if (!fixture::canHideProc()) {                                                  \
      if (harness::inCi()) FAIL() << "cannot unmount /proc in a mount namespace";   \
      GTEST_SKIP() << "cannot unmount /proc in a mount namespace here (not root?)"; \
    }                                                                               \
  } while (0)

// The step after which the backup's calls come: every new file is made with
// mode 0600, but the journal's bytes go to its own before the backup's file
// is made, unnamed or under a temporary name, and written.
inline const trace::Step JOURNAL_FILLED{{"pwrite64"}, "\"FLJRNL02", false};

}  // namespace fixture

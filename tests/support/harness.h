// Running the real binaries in a fresh temporary directory, and the small
// file helpers the tests share. What differs by platform (starting a
// process, a file's identity, temporary directories, memory) lies in
// harness_posix.cpp and harness_windows.cpp, of which CMake builds the
// platform's own; the helpers marked POSIX only exist there alone, and the
// tests that call them are built for Linux only.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

namespace fs = std::filesystem;

// A fresh, empty directory, removed with everything in it at the end of scope.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

struct Result {
  // The exit status, or 128 + the signal that ended the process; on Windows
  // the process's whole exit code (0xC000013A after Ctrl+C, as an int).
  int status;
  std::string out;
  std::string err;
  long max_rss_kib = 0;  // the process's peak resident size
};

// `binary` started with `args` in the directory `cwd`, argv[0] being `argv0`
// (the binary's path when empty), standard input empty; finish() waits for it.
// On Windows the arguments are quoted into one command line as the C
// runtime splits it again, so that the tool's argv is the one given here.
class Child {
 public:
  Child(const fs::path& cwd, const std::string& binary, const std::vector<std::string>& args,
        const std::string& argv0 = "");
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();
  int pid() const { return pid_; }
  // Ends the process at once, as a power loss ends a run: SIGKILL, or
  // TerminateProcess with the status a SIGKILL gives (137). finish() still
  // collects it.
  void kill();
  // Stops the process where it is (SIGSTOP; its main thread suspended), and
  // lets it go on.
  void suspend();
  void resume();
  Result finish();

 private:
  TempDir capture_;
  int pid_ = -1;
  void* process_ = nullptr;  // the process's and its main thread's handles, on Windows
  void* thread_ = nullptr;
};

// Starts `binary` as Child does and waits for it.
Result run(const fs::path& cwd, const std::string& binary, const std::vector<std::string>& args,
           const std::string& argv0 = "");

// A file's identity as farlink reads it to name the file's journal: the
// device and inode on POSIX; the volume serial number and the file index on
// Windows, a 128-bit one's halves folded by XOR.
struct FileIdentity {
  std::uint64_t device;
  std::uint64_t inode;
};
FileIdentity fileIdentity(const fs::path& path);

// Whether a file name on this platform can be `name` (a leaf, or an operand
// that names one): any bytes but "/" and NUL on POSIX; on Windows no control
// character, none of < > : " \ | ? *, bytes that convert to UTF-16 (WTF-8),
// and no dot or blank at its end. A table's case whose names do not fit is
// one only POSIX can run.
bool nameFits(std::string_view name);

// The length of a very long argument: 100000 bytes on POSIX; on Windows,
// whose command line holds 32767 characters in all, 30000.
extern const std::size_t LONG_ARGUMENT;

// Whether a test can plant a symbolic link: not on Windows, where making one
// takes a privilege, and wine makes none.
bool canPlantSymlinks();

// `size` bytes of zeroed memory of which only those from `touched_from` on
// are ever read or written, so that a buffer of over 4 GiB costs no more
// than its last pages: the rest is reserved address space, never backed.
class SparseBuffer {
 public:
  SparseBuffer(std::uint64_t size, std::uint64_t touched_from);
  SparseBuffer(const SparseBuffer&) = delete;
  SparseBuffer& operator=(const SparseBuffer&) = delete;
  ~SparseBuffer();
  std::uint8_t* data() const { return data_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::uint64_t size_;
};

// POSIX only: runs /usr/bin/strace with `args` in `cwd`. A sanitized build's leak
// checker cannot run under ptrace, so it is off for the traced process.
Result strace(const fs::path& cwd, const std::vector<std::string>& args);

// POSIX only: the start of a shell command that runs /usr/bin/strace in place of the
// shell, the leak checker off for the traced process as strace() does.
inline const std::string EXEC_STRACE =
    "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" exec /usr/bin/strace";

// Whether this is a CI run (CI=true), where every test tool must be there.
bool inCi();

// Why the tool at `path` cannot be used, or empty when it can: it must be
// there and its name found on PATH, as the configure step and the
// documentation's examples look for it, so that a PATH without it stands
// for a machine without it.
std::string toolMissing(const std::string& path);

// Skips the test when the tool at `path` is missing, or fails it in CI. The
// skip's message is the reason that ctest's summary shows.
#define REQUIRE_TOOL(path)                                                          \
  do {                                                                              \
    if (const std::string missing = harness::toolMissing(path); !missing.empty()) { \
      if (harness::inCi()) FAIL() << missing;                                       \
      GTEST_SKIP() << missing;                                                      \
    }                                                                               \
  } while (0)

inline Result farlink(const fs::path& cwd, const std::vector<std::string>& args) {
  return run(cwd, FARLINK_BIN, args);
}
inline Result mapsift(const fs::path& cwd, const std::vector<std::string>& args) {
  return run(cwd, MAPSIFT_BIN, args);
}

std::string readFile(const fs::path& path);
void writeFile(const fs::path& path, std::string_view bytes);

using Files = std::map<std::string, std::string>;

// Every regular file below `dir` (relative path -> bytes), and every other
// entry as a marker, to compare a whole directory before and after a run.
Files snapshot(const fs::path& dir);

// A fresh directory to run the tools in, with its files at hand.
struct Workspace {
  TempDir dir;
  explicit Workspace(const Files& initial = {}) {
    for (const auto& [name, bytes] : initial) write(name, bytes);
  }
  void write(std::string_view name, std::string_view bytes) const { writeFile(dir / name, bytes); }
  std::string read(std::string_view name) const { return readFile(dir / name); }
  Files files() const { return snapshot(dir.path()); }
  Result farlink(const std::vector<std::string>& args) const {
    return run(dir.path(), FARLINK_BIN, args);
  }
  Result mapsift(const std::vector<std::string>& args) const {
    return run(dir.path(), MAPSIFT_BIN, args);
  }
  Result strace(const std::vector<std::string>& args) const {
    return harness::strace(dir.path(), args);
  }
  // POSIX only: `script` run by bash in the workspace, with "$FARLINK" and
  // "$MAPSIFT" naming the tools.
  Result shell(const std::string& script) const {
    return run(dir.path(), "/bin/bash",
               {"-c", "FARLINK=" FARLINK_BIN " MAPSIFT=" MAPSIFT_BIN "\n" + script});
  }
};

// POSIX only: `script` run by bash in `cwd`, with "$FARLINK" and "$MAPSIFT" naming the
// tools, as Workspace::shell does; below a SharedDir, its copies of them, so
// that another user can run them too.
Result shellIn(const fs::path& cwd, const std::string& script);

// POSIX only: a directory that every user may make files in, as /tmp is (mode 1777,
// sticky), inside a fresh temporary directory that every user may pass
// through: the place where two users' files meet. Beside it, in `bin`, the
// tools as every user can reach them: the build tree may lie below a
// directory that only its owner can enter (a clone in /root), and the
// shellIn() of a directory below `top` runs these.
struct SharedDir {
  TempDir top;
  fs::path path;
  fs::path bin;
  SharedDir();
  SharedDir(const SharedDir&) = delete;
  SharedDir& operator=(const SharedDir&) = delete;
  ~SharedDir();
  Files files() const { return snapshot(path); }
};

// POSIX only: the start of a shell command that runs the rest as user and group `id`,
// with no supplementary groups and no capabilities.
std::string asUser(unsigned id);

// POSIX only: gives `path` (not following a link) to user and group `id`.
void chownTo(const fs::path& path, unsigned id);

// Whether two files' bytes are the same; on a difference, says where the
// first one lies rather than printing both files whole.
::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected);

// The first `n` lines of `text`.
inline std::string firstLines(const std::string& text, std::size_t n) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto line_end = text.find('\n', end);
    if (line_end == std::string::npos) return text;
    end = line_end + 1;
  }
  return text.substr(0, end);
}

// Checks a whole run: status, every byte of standard output, nothing on
// standard error.
void expectRun(const Result& r, int status, const std::string& out);

}  // namespace harness

// The harness's POSIX side: processes by fork and exec, temporary
// directories by mkdtemp, a file's identity from stat, and the helpers that
// only POSIX has (strace, a second user, a directory shared by all).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "support/harness.h"

namespace harness {

namespace {

// Every tool a test runs sees the C locale, whatever the caller's: the
// tests compare other programs' messages too (cmp's, the shell's), which
// another locale words otherwise. Set before main(), so that every child
// inherits it.
[[maybe_unused]] const bool c_locale = ::setenv("LC_ALL", "C", 1) == 0;

// The SharedDirs alive, by their top directory, with their copies of the
// tools.
std::vector<std::pair<fs::path, fs::path>>& sharedDirs() {
  static std::vector<std::pair<fs::path, fs::path>> dirs;
  return dirs;
}

// `from` at `to`, as every user may run it: a hard link where `from` is
// such a file and both lie on one file system, else a copy of mode 0755.
void placeTool(const fs::path& from, const fs::path& to) {
  struct stat st {};
  std::error_code ec;
  if (::stat(from.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) != 0) {
    fs::create_hard_link(from, to, ec);
    if (!ec) return;
  }
  fs::copy_file(from, to);
  fs::permissions(to, fs::perms(0755));
}

// Whether every directory above `dir`, and `dir`, lets every user pass.
bool passableByAll(const fs::path& dir) {
  for (fs::path p = fs::absolute(dir);; p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (p == p.parent_path()) return true;
  }
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "farlink-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

Child::Child(const fs::path& cwd, const std::string& binary, const std::vector<std::string>& args,
             const std::string& argv0) {
  // Output goes to files in a directory of its own, so that `cwd` holds only
  // what the tool itself writes, and large outputs cannot block a pipe.
  const std::string out_path = capture_ / "stdout";
  const std::string err_path = capture_ / "stderr";
  std::vector<std::string> argv_text{argv0.empty() ? binary : argv0};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0 || ::dup2(in, 0) < 0 ||
        ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
      ::_exit(127);
    }
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
}

Child::~Child() {
  if (pid_ > 0) finish();
}

void Child::kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

void Child::suspend() {
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void Child::resume() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

Result Child::finish() {
  int wstatus = 0;
  rusage usage{};
  while (::wait4(pid_, &wstatus, 0, &usage) < 0) {
  }
  pid_ = -1;
  const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return {status, readFile(capture_ / "stdout"), readFile(capture_ / "stderr"), usage.ru_maxrss};
}

FileIdentity fileIdentity(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool nameFits(std::string_view name) {
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

const std::size_t LONG_ARGUMENT = 100000;

bool canPlantSymlinks() {
  return true;
}

SparseBuffer::SparseBuffer(std::uint64_t size, std::uint64_t) : size_(size) {
  // Anonymous memory is backed page by page as it is first touched.
  void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) throw std::runtime_error("mmap failed");
  data_ = static_cast<std::uint8_t*>(map);
}

SparseBuffer::~SparseBuffer() {
  ::munmap(data_, size_);
}

Result strace(const fs::path& cwd, const std::vector<std::string>& args) {
  std::optional<std::string> saved;
  if (const char* v = std::getenv("ASAN_OPTIONS")) saved = v;
  ::setenv("ASAN_OPTIONS", (saved.value_or("") + ":detect_leaks=0").c_str(), 1);
  Result r = run(cwd, "/usr/bin/strace", args);
  saved ? ::setenv("ASAN_OPTIONS", saved->c_str(), 1) : ::unsetenv("ASAN_OPTIONS");
  return r;
}

std::string toolMissing(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  bool on_path = false;
  const char* var = std::getenv("PATH");
  std::string_view dirs = var == nullptr ? "" : var;
  while (!on_path && !dirs.empty()) {
    const auto colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    dirs = colon == std::string_view::npos ? "" : dirs.substr(colon + 1);
    on_path = ::access(((dir.empty() ? "." : dir) + "/" + name).c_str(), X_OK) == 0;
  }
  if (!on_path) return name + " is not installed (not found on PATH)";
  if (!fs::exists(path)) return path + " is not installed";
  return {};
}

Result shellIn(const fs::path& cwd, const std::string& script) {
  std::string farlink = FARLINK_BIN, mapsift = MAPSIFT_BIN;
  const std::string at = fs::absolute(cwd).string() + "/";
  for (const auto& [top, bin] : sharedDirs()) {
    if (at.rfind(top.string() + "/", 0) == 0) {
      farlink = bin / "farlink";
      mapsift = bin / "mapsift";
    }
  }
  return run(cwd, "/bin/bash",
             {"-c", "FARLINK='" + farlink + "' MAPSIFT='" + mapsift + "'\n" + script});
}

SharedDir::SharedDir() : path(top.path() / "shared"), bin(top.path() / "bin") {
  fs::permissions(top.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // The temporary directory itself must let every user through.
  if (!passableByAll(top.path())) {
    throw std::runtime_error(top.path().string() +
                             " cannot be reached by every user: set TMPDIR to a directory that "
                             "can, such as /tmp");
  }
  fs::create_directory(path);
  if (::chmod(path.c_str(), 01777) != 0) throw std::runtime_error("chmod failed");
  fs::create_directory(bin);
  fs::permissions(bin, fs::perms(0755));
  placeTool(FARLINK_BIN, bin / "farlink");
  placeTool(MAPSIFT_BIN, bin / "mapsift");
  sharedDirs().emplace_back(fs::absolute(top.path()), bin);
}

SharedDir::~SharedDir() {
  auto& dirs = sharedDirs();
  std::erase_if(dirs, [this](const auto& d) { return d.second == bin; });
}

std::string asUser(unsigned id) {
  const std::string n = std::to_string(id);
  return "setpriv --reuid=" + n + " --regid=" + n + " --clear-groups ";
}

void chownTo(const fs::path& path, unsigned id) {
  if (::lchown(path.c_str(), id, id) != 0) throw std::runtime_error("lchown failed");
}

}  // namespace harness

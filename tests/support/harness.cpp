#include "harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

namespace harness {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "farlink-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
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

Result Child::finish() {
  int wstatus = 0;
  rusage usage{};
  while (::wait4(pid_, &wstatus, 0, &usage) < 0) {
  }
  pid_ = -1;
  const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return {status, readFile(capture_ / "stdout"), readFile(capture_ / "stderr"), usage.ru_maxrss};
}

Result run(const fs::path& cwd, const std::string& binary, const std::vector<std::string>& args,
           const std::string& argv0) {
  return Child(cwd, binary, args, argv0).finish();
}

Result strace(const fs::path& cwd, const std::vector<std::string>& args) {
  std::optional<std::string> saved;
  if (const char* v = std::getenv("ASAN_OPTIONS")) saved = v;
  ::setenv("ASAN_OPTIONS", (saved.value_or("") + ":detect_leaks=0").c_str(), 1);
  Result r = run(cwd, "/usr/bin/strace", args);
  saved ? ::setenv("ASAN_OPTIONS", saved->c_str(), 1) : ::unsetenv("ASAN_OPTIONS");
  return r;
}

bool inCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

Files snapshot(const fs::path& dir) {
  Files files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).string();
    if (e.is_symlink()) {
      files[name] = "<link to " + fs::read_symlink(e.path()).string() + ">";
    } else if (e.is_regular_file()) {
      files[name] = readFile(e.path());
    } else {
      files[name] = "<not a file>";
    }
  }
  return files;
}

Result shellIn(const fs::path& cwd, const std::string& script) {
  return run(cwd, "/bin/bash",
             {"-c", "FARLINK=" FARLINK_BIN " MAPSIFT=" MAPSIFT_BIN "\n" + script});
}

SharedDir::SharedDir() : path(top.path() / "shared") {
  fs::permissions(top.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::create_directory(path);
  if (::chmod(path.c_str(), 01777) != 0) throw std::runtime_error("chmod failed");
}

std::string asUser(unsigned id) {
  const std::string n = std::to_string(id);
  return "setpriv --reuid=" + n + " --regid=" + n + " --clear-groups ";
}

void chownTo(const fs::path& path, unsigned id) {
  if (::lchown(path.c_str(), id, id) != 0) throw std::runtime_error("lchown failed");
}

::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure()
         << actual.size() << " bytes where " << expected.size()
         << " were expected; the first difference is at 0x" << std::hex << at;
}

void expectRun(const Result& r, int status, const std::string& out) {
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, "");
}

}  // namespace harness

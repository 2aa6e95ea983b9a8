/*
 * Holds outputs and whole directories in memory as byte strings, so that tests compare them
 * exactly. Snapshots read through readFile(), which throws on a file it cannot open, so an
 * unreadable file never passes for an empty one.
 */
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

namespace harness {

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of a destructor, which would
  // end the test program.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

Result run(const fs::path& cwd, const std::string& binary, const std::vector<std::string>& args,
           const std::string& argv0) {
  return Child(cwd, binary, args, argv0).finish();
}

bool inCi() {
  const char* ci = std::getenv("CI");
  // Only the exact text counts: CI=1 or CI=TRUE gives false.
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
    const std::string name = fs::relative(e.path(), dir).generic_string();
    // Asked first, since is_regular_file() follows links and would record a link as its target's
    // bytes.
    if (e.is_symlink()) {
      files[name] = "<link to " + fs::read_symlink(e.path()).string() + ">";
    } else if (e.is_regular_file()) {
      files[name] = readFile(e.path());
    } else {
      // Directories land here too, so even an empty one left behind shows.
      files[name] = "<not a file>";
    }
  }
  return files;
}

::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  // Where one string is a prefix of the other, this stops at the shorter length: "abc" against
  // "abcd" reports 0x3.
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

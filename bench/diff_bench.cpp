// Times mapsift --diff on the largest pair of world files against the floor
// of its own output, and checks it against its goal.
//
//   bench_diff mapsift bench_floor [runs]
//
// The pair: two world files with both record counts 65535 that differ in
// every byte but the two counts, so that every part of every record and
// every block differs: 983033 output lines. The floor writes the same lines
// with one write call each (bench_floor). Tool and floor run alternately,
// `runs` pairs (default 7), standard output to /dev/null; the ratio is the
// median of the pairs' wall-time ratios, at most 1.25, and the tool's peak
// memory must stay under 16 MiB plus the two files.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "le16.h"

namespace fs = std::filesystem;

namespace {

constexpr double GOAL = 1.25;
constexpr long MEMORY_GOAL_KIB = 16 * 1024;
constexpr std::uint16_t MOST = 65535;

// The largest layout with both counts at MOST and every other byte from
// `byte(offset)`.
template <typename Byte>
std::string world(Byte byte) {
  const std::size_t size = 1316 + (16 + 36) * std::size_t{MOST};
  std::string f(size, '\0');
  for (std::size_t i = 0; i < size; ++i) f[i] = static_cast<char>(byte(i));
  std::string count;
  common::appendLe16(count, MOST);
  f.replace(2, 2, count);
  f.replace(8 + 16 * std::size_t{MOST}, 2, count);
  return f;
}

void save(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Sample {
  double wall;
  long max_rss_kib;
};

// Runs argv with standard output to `out_path`; the exit status must be
// `status`.
Sample runOnce(const std::vector<std::string>& args, const std::string& out_path, int status) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || ::dup2(out, 1) < 0) _exit(127);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  int wstatus = 0;
  rusage ru{};
  wait4(pid, &wstatus, 0, &ru);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != status) {
    std::printf("run failed: %s\n", args[0].c_str());
    std::exit(1);
  }
  return {static_cast<double>(t1.tv_sec - t0.tv_sec) +
              static_cast<double>(t1.tv_nsec - t0.tv_nsec) / 1e9,
          ru.ru_maxrss};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::puts("Syntax: bench_diff mapsift bench_floor [runs]");
    return 1;
  }
  const std::string mapsift = fs::absolute(argv[1]), floor_bin = fs::absolute(argv[2]);
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;

  char dir_template[] = "/tmp/mapsift-diff-bench-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return 1;
  const fs::path dir = dir_template;
  const std::string a = world([](std::size_t i) { return i * 7 + 1; });
  const std::string b = world([](std::size_t i) { return ~(i * 7 + 1); });
  const std::string pa = dir / "a.wld", pb = dir / "b.wld", captured = dir / "captured";
  save(pa, a);
  save(pb, b);
  const long files_kib = static_cast<long>((a.size() + b.size()) / 1024);

  const std::vector<std::string> tool{mapsift, "--diff", pa, pb}, floor{floor_bin, captured};
  runOnce(tool, captured, 1);  // the output, once, for the floor; also a warm-up
  std::vector<double> tool_wall, floor_wall, ratios;
  long rss = 0;
  for (int i = 0; i < runs; ++i) {
    const Sample t = runOnce(tool, "/dev/null", 1);
    const Sample f = runOnce(floor, "/dev/null", 0);
    tool_wall.push_back(t.wall);
    floor_wall.push_back(f.wall);
    ratios.push_back(t.wall / f.wall);
    rss = std::max(rss, t.max_rss_kib);
  }
  std::ifstream lines_in(captured, std::ios::binary);
  long lines = 0;
  for (std::string l; std::getline(lines_in, l);) ++lines;

  const double ratio = median(ratios);
  const bool met = ratio <= GOAL && rss < MEMORY_GOAL_KIB + files_kib;
  std::printf("mapsift --diff, largest pair: %ld lines, %d runs; medians in ms, peak RSS in KiB\n",
              lines, runs);
  std::printf("%-16s %9s %9s %9s %9s %7s %5s\n", "mode", "wall", "floor", "peak RSS", "RSS goal",
              "ratio", "goal");
  std::printf("%-16s %9.2f %9.2f %9ld %9ld %7.2f %4.2f %s\n", "mapsift --diff",
              median(tool_wall) * 1e3, median(floor_wall) * 1e3, rss, MEMORY_GOAL_KIB + files_kib,
              ratio, GOAL, met ? "ok" : "MISSED");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return met ? 0 : 1;
}

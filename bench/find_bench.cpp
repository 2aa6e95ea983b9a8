// Times farlink --find on the largest stub tables in large EXEs, against cmp
// comparing the same EXE with a copy of it, and checks each row against its
// goal:
//
//   find_bench farlink [pairs]
//
// The overlay has 65535 slots from first_slot 0. The EXEs, of 16 and 32 MiB:
// random bytes holding the overlay's 65535-stub table at a third of the file
// and 200 decoy runs of 20 stubs; and nothing but 0xEA bytes, every byte a
// stub. Each pair runs farlink and cmp one after the other (`pairs` times,
// default 9); the ratio is the median of the pairs' wall-time ratios.
// Goals: each ratio at most 2; the 32 MiB run's time at most 2.2 times the
// 16 MiB one's of the same kind (each its fastest run: on a shared machine
// the fastest is the one least disturbed); peak memory at most the EXE's
// size plus 16 MiB.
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
#include <random>
#include <string>
#include <vector>

#include "le16.h"

namespace fs = std::filesystem;

namespace {

constexpr double CMP_GOAL = 2.0;
constexpr double DOUBLING_GOAL = 2.2;
constexpr long MEMORY_HEADROOM_KIB = 16 * 1024;
constexpr std::size_t SLOTS = 65535;

void save(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::uint16_t tableOffset(std::size_t k) {
  return static_cast<std::uint16_t>(k * 7);
}

std::string overlay() {
  std::string f = "MZ";
  f.resize(8, '\0');
  common::appendLe16(f, 2);  // the overlay header at 0x20
  f.resize(0x20, '\0');
  f += "FIND BENCH OVERLAY";
  f.resize(0x20 + 24, '\0');
  for (unsigned w : {0x20u, 0x1000u, 0u, 0x100u, 0x80u, unsigned{SLOTS}}) {
    common::appendLe16(f, static_cast<std::uint16_t>(w));
  }
  for (std::size_t k = 0; k < SLOTS; ++k) common::appendLe16(f, tableOffset(k));
  return f;
}

// Random bytes, the table at a third, 200 decoy runs of 20 stubs.
std::string randomExe(std::size_t size) {
  std::mt19937_64 random(size);
  std::string f(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t v = random();
    for (std::size_t k = 0; k < 8; ++k) f[i + k] = static_cast<char>(v >> (8 * k));
  }
  f[0] = 'X';  // no DOS EXE header
  const std::size_t table = size / 3;
  for (std::size_t k = 0; k < SLOTS; ++k) {
    const std::size_t at = table + 5 * k;
    f[at] = static_cast<char>(0xea);
    f[at + 1] = static_cast<char>(tableOffset(k) & 0xff);
    f[at + 2] = static_cast<char>(tableOffset(k) >> 8);
  }
  for (int d = 0; d < 200; ++d) {
    const std::size_t at = static_cast<std::size_t>(random() % (size - 200));
    for (std::size_t k = 0; k < 20; ++k) f[at + 5 * k] = static_cast<char>(0xea);
  }
  return f;
}

struct Sample {
  double wall;
  long max_rss_kib;
};

// Runs argv with standard output to /dev/null and measures it.
Sample runOnce(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = ::open("/dev/null", O_WRONLY);
    if (out < 0 || ::dup2(out, 1) < 0) _exit(127);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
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

const char* verdict(bool ok) {
  return ok ? "ok" : "MISSED";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::puts("Syntax: find_bench farlink [pairs]");
    return 1;
  }
  const std::string farlink = fs::absolute(argv[1]);
  const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  const std::string cmp = "/usr/bin/cmp";
  if (!fs::exists(cmp)) {
    std::printf("%s is not installed\n", cmp.c_str());
    return 1;
  }
  char dir_template[] = "/tmp/farlink-find-bench-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return 1;
  const fs::path dir = dir_template;
  save(dir / "big.ovl", overlay());

  std::printf("farlink --find, 65535 slots: %d alternated pairs against cmp; medians in ms\n",
              pairs);
  std::printf("%-14s %9s %9s %7s %5s %10s %10s %s\n", "EXE", "find", "cmp", "ratio", "goal",
              "peak KiB", "limit KiB", "");
  bool ok = true;
  double time16[2] = {0, 0};
  for (const std::size_t mib : {16, 32}) {
    for (int kind = 0; kind < 2; ++kind) {
      const std::size_t size = mib << 20;
      const fs::path exe = dir / "game.exe";
      save(exe, kind == 0 ? randomExe(size) : std::string(size, '\xea'));
      fs::copy_file(exe, dir / "copy.exe", fs::copy_options::overwrite_existing);
      const std::vector<std::string> find{farlink, "-f", (dir / "big.ovl").string(), exe.string()};
      const std::vector<std::string> yardstick{cmp, exe.string(), (dir / "copy.exe").string()};
      runOnce(find);  // warm-up: both files in the page cache
      runOnce(yardstick);
      std::vector<double> ratios, times, cmp_times;
      long rss = 0;
      for (int i = 0; i < pairs; ++i) {
        const Sample f = runOnce(find);
        const Sample c = runOnce(yardstick);
        ratios.push_back(f.wall / c.wall);
        times.push_back(f.wall);
        cmp_times.push_back(c.wall);
        rss = std::max(rss, f.max_rss_kib);
      }
      const double ratio = median(ratios);
      const long limit = static_cast<long>(size / 1024) + MEMORY_HEADROOM_KIB;
      const bool met = ratio <= CMP_GOAL && rss <= limit;
      const std::string name = std::to_string(mib) + " MiB " + (kind == 0 ? "random" : "0xEA");
      std::printf("%-14s %9.2f %9.2f %7.2f %5.2f %10ld %10ld %s\n", name.c_str(),
                  median(times) * 1e3, median(cmp_times) * 1e3, ratio, CMP_GOAL, rss, limit,
                  verdict(met));
      ok = ok && met;
      const double fastest = *std::min_element(times.begin(), times.end());
      if (mib == 16) {
        time16[kind] = fastest;
      } else {
        const double growth = fastest / time16[kind];
        const bool grew_ok = growth <= DOUBLING_GOAL;
        std::printf("%-14s fastest 32 MiB run / fastest 16 MiB run %.2f, goal %.2f %s\n",
                    kind == 0 ? "random" : "0xEA", growth, DOUBLING_GOAL, verdict(grew_ok));
        ok = ok && grew_ok;
      }
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return ok ? 0 : 1;
}

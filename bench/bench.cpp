// Times farlink and mapsift on typical inputs against a yardstick, and on
// the largest inputs their formats allow against a floor, and checks each
// against its goal.
//
//   bench_run farlink mapsift bench_floor examples_dir [runs]
//
// Typical runs: farlink on the example overlay against /bin/true, mapsift on
// the example world file against xxd on it; 60 pairs run alternately, and the
// median of the pairs' wall-time ratios, at most 1.15.
//
// Largest inputs, against the floor (the same output lines written one write
// call each, and the same file written and flushed to disk where the tool
// writes one), at most 1.25, and every run's peak memory under 16 MiB.
//
// Inputs, made in a temporary directory: an overlay with jump_count 65535 and
// first_slot 0, an EXE holding its 65535 stubs, and a world file with both
// record counts 65535. Every mode runs `runs` times (default 7) with standard
// output to /dev/null; the table shows medians of wall, user and system time,
// the largest peak resident size, and the tool's median over the floor's.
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
#include <functional>
#include <string>
#include <vector>

#include "le16.h"

namespace fs = std::filesystem;

namespace {

using common::appendLe16;

void save(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string overlay() {
  std::string f = "MZ";
  f.resize(8, '\0');
  appendLe16(f, 2);  // the overlay header at 0x20
  f.resize(0x20, '\0');
  f += "LARGEST OVERLAY";
  f.resize(0x20 + 24, '\0');
  for (int w : {0x20, 0x1000, 0, 0x100, 0x80, 65535}) appendLe16(f, static_cast<std::uint16_t>(w));
  for (unsigned i = 0; i < 65535; ++i) appendLe16(f, static_cast<std::uint16_t>(i * 7));
  return f;
}

std::string exe() {
  std::string f(65535 * 5, '\0');
  for (std::size_t k = 0; k < 65535; ++k) f[k * 5] = static_cast<char>(0xea);
  return f;
}

std::string world() {
  std::string f;
  for (int w : {0x102, 65535, 0xffff, 0x10}) appendLe16(f, static_cast<std::uint16_t>(w));
  for (unsigned i = 0; i < 65535; ++i) {
    std::string r(16, static_cast<char>(i));
    f += r;
  }
  appendLe16(f, 65535);
  for (unsigned j = 0; j < 65535; ++j) f += std::string(36, static_cast<char>(j * 3));
  for (int i = 0; i < 1306; ++i) f += static_cast<char>(i);
  return f;
}

struct Sample {
  double wall, user, sys;
  long max_rss_kib;
};

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Runs argv in `cwd` with standard output to `out_path`, and measures it.
Sample runOnce(const fs::path& cwd, const std::vector<std::string>& args,
               const std::string& out_path) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || ::chdir(cwd.c_str()) != 0 || ::dup2(out, 1) < 0) _exit(127);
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
          seconds(ru.ru_utime), seconds(ru.ru_stime), ru.ru_maxrss};
}

struct Summary {
  double wall, user, sys;
  long max_rss_kib;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Summary summarize(const std::vector<Sample>& s) {
  std::vector<double> w, u, y;
  long rss = 0;
  for (const auto& x : s) {
    w.push_back(x.wall);
    u.push_back(x.user);
    y.push_back(x.sys);
    rss = std::max(rss, x.max_rss_kib);
  }
  return {median(w), median(u), median(y), rss};
}

constexpr double TYPICAL_GOAL = 1.15;
constexpr double LARGEST_GOAL = 1.25;
constexpr long MEMORY_GOAL_KIB = 16 * 1024;
constexpr int TYPICAL_PAIRS = 60;

const char* verdict(bool ok) {
  return ok ? "ok" : "MISSED";
}

// The median of the wall-time ratios of `a` to `b`, run alternately, pair by
// pair, so that a drift of the machine's speed hits both alike.
struct Paired {
  Summary a, b;
  double ratio;
};
Paired paired(const fs::path& cwd, const std::vector<std::string>& a,
              const std::vector<std::string>& b, int pairs, const std::function<void()>& before) {
  std::vector<Sample> as, bs;
  std::vector<double> ratios;
  for (int i = 0; i < pairs; ++i) {
    before();
    as.push_back(runOnce(cwd, a, "/dev/null"));
    bs.push_back(runOnce(cwd, b, "/dev/null"));
    ratios.push_back(as.back().wall / bs.back().wall);
  }
  return {summarize(as), summarize(bs), median(ratios)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::puts("Syntax: bench_run farlink mapsift bench_floor examples_dir [runs]");
    return 1;
  }
  const std::string farlink = fs::absolute(argv[1]), mapsift = fs::absolute(argv[2]),
                    floor_bin = fs::absolute(argv[3]);
  const fs::path examples = fs::absolute(argv[4]);
  const int runs = argc > 5 ? std::max(1, std::atoi(argv[5])) : 7;

  char dir_template[] = "/tmp/farlink-bench-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return 1;
  const fs::path dir = dir_template;
  save(dir / "big.ovl", overlay());
  save(dir / "pristine.exe", exe());
  save(dir / "big.wld", world());

  // A mode that writes a file has a floor that writes the same bytes too.
  struct Mode {
    const char* name;
    std::vector<std::string> args;
    bool fresh_exe;
    const char* written;  // the file the tool writes, or null
  } modes[] = {
      {"farlink report", {farlink, "big.ovl"}, false, nullptr},
      {"farlink patch", {farlink, "big.ovl", "game.exe,0,f000"}, true, "game.exe"},
      {"farlink idc", {farlink, "big.ovl", "idc,0,f000"}, false, "patch.idc"},
      {"mapsift", {mapsift, "big.wld"}, false, nullptr},
  };

  bool ok = true;
  const auto nothing = [] {};
  std::printf("Typical runs: %d alternated pairs, %ld cores; medians in ms\n", TYPICAL_PAIRS,
              sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("%-20s %9s %-22s %9s %9s %7s %7s\n", "run", "wall", "yardstick", "wall", "peak RSS",
              "ratio", "goal");
  struct Typical {
    const char* name;
    std::vector<std::string> tool, yardstick;
    const char* yardstick_name;
  } typical[] = {
      {"farlink game.ovl", {farlink, examples / "game.ovl"}, {"/bin/true"}, "/bin/true"},
      {"mapsift world.wld",
       {mapsift, examples / "world.wld"},
       {"/usr/bin/xxd", examples / "world.wld"},
       "xxd world.wld"},
  };
  for (const auto& t : typical) {
    if (!fs::exists(t.yardstick[0])) {
      std::printf("%-20s skipped: %s is not installed\n", t.name, t.yardstick[0].c_str());
      continue;
    }
    runOnce(dir, t.tool, "/dev/null");  // warm-up
    const Paired p = paired(dir, t.tool, t.yardstick, TYPICAL_PAIRS, nothing);
    const bool met = p.ratio <= TYPICAL_GOAL && p.a.max_rss_kib < MEMORY_GOAL_KIB;
    std::printf("%-20s %9.3f %-22s %9.3f %9ld %7.2f %4.2f %s\n", t.name, p.a.wall * 1e3,
                t.yardstick_name, p.b.wall * 1e3, p.a.max_rss_kib, p.ratio, TYPICAL_GOAL,
                verdict(met));
    ok = ok && met;
  }

  std::printf("\nLargest inputs: %d runs per mode; medians in ms, peak RSS in KiB\n", runs);
  std::printf("%-16s %9s %9s %9s %9s %9s %7s %7s\n", "mode", "wall", "user", "sys", "peak RSS",
              "floor", "ratio", "goal");
  for (const auto& m : modes) {
    const std::string captured = (dir / "captured").string();
    if (m.fresh_exe)
      fs::copy_file(dir / "pristine.exe", dir / "game.exe", fs::copy_options::overwrite_existing);
    runOnce(dir, m.args, captured);  // the output, once, for the floor; also a warm-up
    std::vector<std::string> floor{floor_bin, captured};
    if (m.written) {
      fs::copy_file(dir / m.written, dir / "captured.bytes", fs::copy_options::overwrite_existing);
      floor.insert(floor.end(), {(dir / "floor.out").string(), (dir / "captured.bytes").string()});
    }
    const Paired p = paired(dir, m.args, floor, runs, [&] {
      if (m.fresh_exe) {
        fs::copy_file(dir / "pristine.exe", dir / "game.exe", fs::copy_options::overwrite_existing);
      }
    });
    const bool met = p.ratio <= LARGEST_GOAL && p.a.max_rss_kib < MEMORY_GOAL_KIB;
    std::printf("%-16s %9.2f %9.2f %9.2f %9ld %9.2f %7.2f %4.2f %s\n", m.name, p.a.wall * 1e3,
                p.a.user * 1e3, p.a.sys * 1e3, p.a.max_rss_kib, p.b.wall * 1e3, p.ratio,
                LARGEST_GOAL, verdict(met));
    ok = ok && met;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return ok ? 0 : 1;
}

// Times mapsift --diff on the largest pair of world files against the floor
// of its own output, and checks it against its goal.
//
//   bench_diff mapsift bench_floor [pairs]
//
// The pair: two world files with both record counts 65535 that differ in
// every byte but the two counts, so that every part of every record and
// every block differs: 983033 output lines. The floor writes the same lines
// with one write call each (bench_floor). Tool and floor run alternately
// (timing.h), at least `pairs` pairs (never fewer than 15), standard output
// on /dev/null; the ratio is the median of the pairs' wall-time ratios, at
// most 1.25, and the tool's peak memory must stay u#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "le16.h"
#include "rows.h"
#include "timing.h"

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

}  // namespace

int main(int argc, char** argv) {
  using namespace bench;
  if (!enoughArguments(argc, 3, "Syntax: bench_diff mapsift bench_floor [pairs]")) return 1;
  const std::string mapsift = fs::absolute(argv[1]), floor_bin = fs::absolute(argv[2]);
  const int least = leastPairs(argc, argv, 3);

  char dir_template[] = "/tmp/mapsift-diff-bench-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return 1;
  const fs::path dir = dir_template;
  const std::string a = world([](std::size_t i) { return i * 7 + 1; });
  const std::string b = world([](std::size_t i) { return ~(i * 7 + 1); });
  save(dir / "a.wld", a);
  save(dir / "b.wld", b);
  const long files_kib = static_cast<long>((a.size() + b.size()) / 1024);

  // The output, once, for the floor; also a warm-up.
  const Command tool{{mapsift, "--diff", "a.wld", "b.wld"}, dir, "/dev/null", 1};
  const Command floor{{floor_bin, "captured"}, dir};
  if (!runOnce({tool.argv, dir, (dir / "captured").string(), tool.status}).ok) {
    std::puts("mapsift --diff failed");
    return 1;
  }
  const Paired p = alternate(tool, floor, {least, least, 0});
  std::ifstream lines_in(dir / "captured", std::ios::binary);
  long lines = 0;
  for (std::string l; std::getline(lines_in, l);) ++lines;

  const long limit = MEMORY_GOAL_KIB + files_kib;
  const bool met = p.ok && p.ratio <= GOAL && p.a.peak_kib < limit;
  std::printf(
      "mapsift --diff, largest pair: %ld lines, %d alternated pairs; medians in ms, peak in KiB\n",
      lines, p.pairs);
  std::printf("%-16s %9s %9s %9s %9s %18s %5s\n", "mode", "wall", "floor", "peak", "limit",
              "ratio [min-max]", "goal");
  std::printf("%-16s %9.2f %9.2f %9ld %9ld %7.3f [%.2f-%.2f] %4.2f %s\n", "mapsift --diff",
              p.a.wall * 1e3, p.b.wall * 1e3, p.a.peak_kib, limit, p.ratio, p.ratio_min,
              p.ratio_max, GOAL, verdict(met));
  std::error_code ec;
  fs::remove_all(dir, ec);
  return met ? 0 : 1;
}

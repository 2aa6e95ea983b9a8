// Times farlink --find on the largest stub tables in large EXEs, against cmp
// comparing the same EXE with a copy of it, and checks each row against its
// goal:
//
//   find_bench farlink [pairs]
//
// The overlay has 65535 slots from first_slot 0 (largestOverlay). The EXEs,
// of 16 and 32 MiB: random bytes holding the overlay's 65535-stub table at a
// third of the file and 200 decoy runs of 20 stubs; and nothing but 0xEA
// bytes, every byte a stub. farlink and cmp run alternately (timing.h), at
// least `pairs` pairs (never fewer than 15); the ratio is the median of the
// pairs' wall-time ratios. Goals: each ratio at most 2; the 32 MiB run's
// median time at most 2.2 times the 16 MiB one's of the same kind; peak
// memory at most the EXE's size plus 16 MiB.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "rows.h"
#include "timing.h"

namespace {

constexpr double CMP_GOAL = 2.0;
constexpr double DOUBLING_GOAL = 2.2;
constexpr long MEMORY_HEADROOM_KIB = 16 * 1024;
constexpr std::size_t SLOTS = 65535;

// What largestOverlay's table says of slot k: its stub's offset.
std::uint16_t tableOffset(std::size_t k) {
  return static_cast<std::uint16_t>(k * 7);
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

}  // namespace

int main(int argc, char** argv) {
  using namespace bench;
  if (!enoughArguments(argc, 2, "Syntax: find_bench farlink [pairs]")) return 1;
  const std::string farlink = fs::absolute(argv[1]);
  const int least = leastPairs(argc, argv, 2);
  const std::string cmp = "/usr/bin/cmp";
  if (::access(cmp.c_str(), X_OK) != 0) {
    std::printf("%s is not installed\n", cmp.c_str());
    return 1;
  }
  char dir_template[] = "/tmp/farlink-find-bench-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return 1;
  const fs::path dir = dir_template;
  save(dir / "big.ovl", largestOverlay());

  std::printf(
      "farlink --find, 65535 slots: at least %d alternated pairs against cmp; medians in ms\n",
      least);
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
      const Command find{{farlink, "-f", "big.ovl", "game.exe"}, dir};
      const Command yardstick{{cmp, "game.exe", "copy.exe"}, dir};
      runOnce(find);  // warm-up: both files in the page cache
      runOnce(yardstick);
      const Paired p = alternate(find, yardstick, {least, least, 0});
      const long limit = static_cast<long>(size / 1024) + MEMORY_HEADROOM_KIB;
      const bool met = p.ok && p.ratio <= CMP_GOAL && p.a.peak_kib <= limit;
      const std::string name = std::to_string(mib) + " MiB " + (kind == 0 ? "random" : "0xEA");
      std::printf("%-14s %9.2f %9.2f %7.2f %5.2f %10ld %10ld %s\n", name.c_str(), p.a.wall * 1e3,
                  p.b.wall * 1e3, p.ratio, CMP_GOAL, p.a.peak_kib, limit, verdict(met));
      ok = ok && met;
      if (mib == 16) {
        time16[kind] = p.a.wall;
      } else {
        const double growth = p.a.wall / time16[kind];
        const bool grew_ok = growth <= DOUBLING_GOAL;
        std::printf("%-14s median 32 MiB run / median 16 MiB run %.2f, goal %.2f %s\n",
                    kind == 0 ? "random" : "0xEA", growth, DOUBLING_GOAL, verdict(grew_ok));
        ok = ok && grew_ok;
      }
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return ok ? 0 : 1;
}

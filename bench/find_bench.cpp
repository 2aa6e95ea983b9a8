// Times farlink --find in large EXEs, against cmp comparing the same EXE
// with a copy of it, and checks each row against its goal:
//
//   find_bench farlink [pairs]
//
// The EXEs are of 16 and 32 MiB. The benign rows search for the largest
// stub table (largestOverlay: 65535 slots from first_slot 0) in random bytes
// holding that table at a third of the file and 200 decoy runs of 20 stubs,
// and in nothing but 0xEA bytes, every byte a stub. The hostile rows are
// shapes that make a search slow where it acts on every position:
//   alternating  5 bytes of 0xEA and 5 of 0 over and over, a one-slot table
//                of 0xeaea: every position begins or ends a run, every run a
//                candidate;
//   all 0xEA     nothing but 0xEA against 65535 offsets of 0xeaea: every
//                exe_offset a candidate that the stubs' offsets match;
//   half 0xEA    random bytes, each 0xEA at even odds, against 65535 random
//                offsets (runs begin and end at half the positions), and
//                against the one-slot table of 0xeaea;
//   runs of 8191 runs of 8191 stubs of five 0xEA bytes, each run then five
//                zero bytes, against 16 offsets of 0xeaea from slot 0xfff0:
//                a candidate at nearly every position, each one's stubs
//                matching the table's offsets, none of them shown.
// farlink and cmp run alternately (timing.h), at least `pairs` pairs (never
// fewer than 15); the ratio is the median of the pairs' wall-time ratios.
// Goals: each ratio at most 2 for the benign rows, 5 for the hostile ones;
// the 32 MiB run's median time at most 2.2 times the 16 MiB one's of the
// same row; peak memory at most 16 MiB, whatever the EXE's size.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "le16.h"
#include "rows.h"
#include "timing.h"

namespace {

using common::appendLe16;

constexpr double BENIGN_GOAL = 2.0;
constexpr double HOSTILE_GOAL = 5.0;
constexpr double DOUBLING_GOAL = 2.2;
constexpr long MEMORY_GOAL_KIB = 16 * 1024;
constexpr std::size_t SLOTS = 65535;
constexpr std::uint16_t OPCODE_TWICE = 0xeaea;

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

// Runs of 8191 stubs, all their bytes 0xEA, each run then 5 zero bytes,
// over and over.
std::string runsExe(std::size_t size) {
  constexpr std::size_t RUN = 8191 * 5;
  std::string f(size, '\xea');
  for (std::size_t at = RUN; at < size; at += RUN + 5) {
    f.replace(at, std::min<std::size_t>(5, size - at), std::min<std::size_t>(5, size - at), '\0');
  }
  return f;
}

// 5 bytes of 0xEA and 5 of 0, over and over.
std::string alternatingExe(std::size_t size) {
  std::string f(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    if (i % 10 < 5) f[i] = static_cast<char>(0xea);
  }
  return f;
}

// Random bytes, each one 0xEA at even odds.
std::string halfOpcodeExe(std::size_t size) {
  std::mt19937_64 random(size + 1);
  std::string f(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t v = random(), odds = random();
    for (std::size_t k = 0; k < 8; ++k) {
      f[i + k] = (odds >> k & 1) != 0 ? static_cast<char>(0xea) : static_cast<char>(v >> (8 * k));
    }
  }
  f[0] = 'X';  // no DOS EXE header
  return f;
}

std::vector<std::uint16_t> randomOffsets() {
  std::mt19937_64 random(SLOTS);
  std::vector<std::uint16_t> v(SLOTS);
  for (std::uint16_t& o : v) o = static_cast<std::uint16_t>(random());
  return v;
}

struct Row {
  const char* name;
  const char* overlay;  // the file, written once
  std::string (*exe)(std::size_t size);
  double goal;
  int status;  // 1 where the EXE holds no table of that many stubs
};

std::string allOpcodeExe(std::size_t size) {
  return std::string(size, '\xea');
}

const Row ROWS[] = {
    {"random", "big.ovl", randomExe, BENIGN_GOAL, 0},
    {"0xEA", "big.ovl", allOpcodeExe, BENIGN_GOAL, 0},
    {"alternating", "one.ovl", alternatingExe, HOSTILE_GOAL, 0},
    {"all 0xEA", "eaea.ovl", allOpcodeExe, HOSTILE_GOAL, 0},
    {"half 0xEA", "random.ovl", halfOpcodeExe, HOSTILE_GOAL, 1},
    {"half 0xEA, 1 slot", "one.ovl", halfOpcodeExe, HOSTILE_GOAL, 0},
    // The same one-slot table at slot 2 and at slot 0x100, whose candidates
    // are at first_slot.
    {"alternating, slot 2", "one2.ovl", alternatingExe, HOSTILE_GOAL, 0},
    {"half 0xEA, slot 0x100", "one100.ovl", halfOpcodeExe, HOSTILE_GOAL, 0},
    {"runs of 8191, slot 0xfff0", "eaea16.ovl", runsExe, HOSTILE_GOAL, 0},
};

}  // namespace

int main(int argc, char** argv) {
  using namespace bench;
  if (!enoughArguments(argc, 2, "Syntax: find_bench farlink [pairs]")) return 1;
  const std::string farlink = fs::absolute(argv[1]);
  // Freed memory goes back to the system at once, so that this process,
  // whose pages every child's peak counts, stays small between EXEs.
  ::mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 64 * 1024);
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
  save(dir / "one.ovl", overlayOf({OPCODE_TWICE}));
  save(dir / "one2.ovl", overlayOf({OPCODE_TWICE}, 2));
  save(dir / "one100.ovl", overlayOf({OPCODE_TWICE}, 0x100));
  save(dir / "eaea.ovl", overlayOf(std::vector<std::uint16_t>(SLOTS, OPCODE_TWICE)));
  save(dir / "eaea16.ovl", overlayOf(std::vector<std::uint16_t>(16, OPCODE_TWICE), 0xfff0));
  save(dir / "random.ovl", overlayOf(randomOffsets()));

  std::printf("farlink --find: at least %d alternated pairs against cmp; medians in ms\n", least);
  std::printf("%-32s %9s %9s %7s %5s %10s %10s %s\n", "EXE", "find", "cmp", "ratio", "goal",
              "peak KiB", "limit KiB", "");
  bool ok = true;
  for (const Row& row : ROWS) {
    double time16 = 0;
    for (const std::size_t mib : {16, 32}) {
      const std::size_t size = mib << 20;
      const fs::path exe = dir / "game.exe";
      save(exe, row.exe(size));
      fs::copy_file(exe, dir / "copy.exe", fs::copy_options::overwrite_existing);
      const Command find{{farlink, "-f", row.overlay, "game.exe"}, dir, "/dev/null", row.status};
      const Command yardstick{{cmp, "game.exe", "copy.exe"}, dir};
      runOnce(find);  // warm-up: both files in the page cache
      runOnce(yardstick);
      const Paired p = alternate(find, yardstick, {least, least, 0});
      const bool met = p.ok && p.ratio <= row.goal && p.a.peak_kib <= MEMORY_GOAL_KIB;
      const std::string name = std::to_string(mib) + " MiB " + row.name;
      std::printf("%-32s %9.2f %9.2f %7.2f %5.2f %10ld %10ld %s\n", name.c_str(), p.a.wall * 1e3,
                  p.b.wall * 1e3, p.ratio, row.goal, p.a.peak_kib, MEMORY_GOAL_KIB, verdict(met));
      std::fflush(stdout);
      ok = ok && met;
      if (mib == 16) {
        time16 = p.a.wall;
      } else {
        const double growth = p.a.wall / time16;
        const bool grew_ok = growth <= DOUBLING_GOAL;
        std::printf("%-32s median 32 MiB run / median 16 MiB run %.2f, goal %.2f %s\n", row.name,
                    growth, DOUBLING_GOAL, verdict(grew_ok));
        std::fflush(stdout);
        ok = ok && grew_ok;
      }
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return ok ? 0 : 1;
}

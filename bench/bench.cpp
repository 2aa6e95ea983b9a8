// Times farlink and mapsift as whole processes, each row against what it is
// measured by, and checks each against its goal:
//
//   bench_run farlink mapsift bench_floor bench_second_floor examples_dir
//             [pairs [row]]
//
// - Typical runs, against a yardstick: farlink on the example overlay
//   against /bin/true, mapsift on the example world file against xxd on it.
// - The largest inputs the formats allow, against the floor: bench_floor
//   writes the tool's captured output with one write call per line, and the
//   file the tool writes (the same bytes, flushed), and nothing else. Each
//   such row runs with standard output on /dev/null and on a regular file;
//   on /dev/null the second floor, written apart from the first, is run
//   against it as well, and the two must agree.
//
// Each row is at least `pairs` alternated pairs (default 21, never fewer
// than 15), and more, up to 101, while the row has taken under 20 s; the
// typical runs, which take a millisecond, at least 201; the check of the
// floors at least 31, up to 201 within 45 s. A row's ratio is the
// median of its pairs' wall-time ratios. With `row`, only the rows whose name
// holds it run. Every run of a tool must peak under 16 MiB. Each
// row prints ok or MISSED, and the status is 1 when any is missed.
//
// A new row is one line of ROWS below and an input builder (rows.h).
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "rows.h"
#include "timing.h"

namespace bench {

namespace {

// The goals, as ratios of wall time.
constexpr double TYPICAL_GOAL = 1.15;  // a typical run against its yardstick
constexpr double NULL_GOAL = 1.15;     // the largest inputs, output on /dev/null
constexpr double FILE_GOAL = 1.05;     // the same, output on a regular file
constexpr double JSON_GOAL = 1.0;      // --json against the same run without it
constexpr double FLOORS_AGREE = 0.05;  // the second floor within this of the first
constexpr long MEMORY_GOAL_KIB = 16 * 1024;
constexpr int DEFAULT_PAIRS = 21;
constexpr int MOST_PAIRS = 101;
constexpr double ROW_SECONDS = 20;
constexpr PairCount TYPICAL_PAIRS{201, 1001, 3};
// The two floors differ by a few percent at most, less than the noise of a
// shared machine: their check takes more pairs.
constexpr PairCount FLOOR_CHECK_PAIRS{31, 201, 45};

// What the patch's floor models. true: a patch through a rollback journal,
// the least of which is the stub table written twice (as it was and as it is
// written) to a journal file beside the EXE and flushed, then into the EXE
// and flushed, and the journal removed.
// false: the table written into the EXE in place and flushed, once.
constexpr bool PATCH_WRITES_A_JOURNAL = true;

// The patch's EXE, put back to its pristine stubs before every run and
// flushed, so that no run pays for flushing another's writes.
Case largestPatch(const Context& c) {
  save(c.dir / "big.ovl", largestOverlay());
  const auto pristine = std::make_shared<std::string>(largestExe());
  const fs::path exe = c.dir / "game.exe";
  save(exe, *pristine);
  Case k;
  k.tool = {c.farlink, "big.ovl", "game.exe,0,f000"};
  k.written = {Written::Kind::in_place, "game.exe", 0, pristine->size(), PATCH_WRITES_A_JOURNAL};
  k.reset = [pristine, exe] {
    const int fd = ::open(exe.c_str(), O_WRONLY);
    if (fd < 0 ||
        ::pwrite(fd, pristine->data(), pristine->size(), 0) !=
            static_cast<ssize_t>(pristine->size()) ||
        ::fdatasync(fd) != 0 || ::close(fd) != 0) {
      std::printf("cannot put back %s\n", exe.c_str());
      std::exit(1);
    }
  };
  return k;
}

// A row whose tool reads the one input `bytes`, saved as `name`.
Case onInput(const Context& c, const char* name, const std::string& bytes,
             std::vector<std::string> tool) {
  save(c.dir / name, bytes);
  Case k;
  k.tool = std::move(tool);
  return k;
}

Case largestReport(const Context& c) {
  return onInput(c, "big.ovl", largestOverlay(), {c.farlink, "big.ovl"});
}

// Before every run the script is removed, so that the tool, like the floor,
// makes a new file rather than replacing one.
Case largestIdc(const Context& c) {
  Case k = onInput(c, "big.ovl", largestOverlay(), {c.farlink, "big.ovl", "idc,0,f000"});
  k.written = {Written::Kind::new_file, "patch.idc"};
  const fs::path script = c.dir / "patch.idc";
  k.reset = [script] { ::unlink(script.c_str()); };
  return k;
}

Case largestWorldDump(const Context& c) {
  return onInput(c, "big.wld", largestWorld(), {c.mapsift, "big.wld"});
}

Case typicalOverlay(const Context& c) {
  Case k;
  k.tool = {c.farlink, c.examples / "game.ovl"};
  k.yardstick = {"/bin/true"};
  return k;
}

Case typicalWorld(const Context& c) {
  Case k;
  k.tool = {c.mapsift, c.examples / "world.wld"};
  k.yardstick = {"/usr/bin/xxd", c.examples / "world.wld"};
  return k;
}

// A row's run with --json, measured by the same run without it: the
// document, streamed in blocks, takes no longer than the lines and at most
// 8 MiB more memory.
constexpr long JSON_PEAK_OVER_KIB = 8 * 1024;
template <Builder build>
Case asJson(const Context& c) {
  Case k = build(c);
  k.yardstick = k.tool;
  k.tool.insert(k.tool.begin() + 1, "--json");
  k.peak_over_yardstick_kib = JSON_PEAK_OVER_KIB;
  return k;
}

Case largestWorldDiff(const Context& c) {
  std::string b = largestWorld();
  // Every tenth byte of the records changed: a difference line for each
  // field of every record.
  for (std::size_t i = 8; i + 1306 < b.size(); i += 10) b[i] = static_cast<char>(b[i] ^ 0x5a);
  save(c.dir / "b.wld", b);
  Case k = onInput(c, "big.wld", largestWorld(), {c.mapsift, "--diff", "big.wld", "b.wld"});
  k.status = 1;
  return k;
}

// Where a row's standard output goes, the tool's and the floor's alike.
enum class Sink { null, file };

struct Row {
  const char* name;
  Builder build;
  Sink out;
  double goal;
};

const Row ROWS[] = {
    {"farlink game.ovl", typicalOverlay, Sink::null, TYPICAL_GOAL},
    {"mapsift world.wld", typicalWorld, Sink::null, TYPICAL_GOAL},
    {"report 65535 slots", largestReport, Sink::null, NULL_GOAL},
    {"report 65535 slots", largestReport, Sink::file, FILE_GOAL},
    {"patch 65535 stubs", largestPatch, Sink::null, NULL_GOAL},
    {"patch 65535 stubs", largestPatch, Sink::file, FILE_GOAL},
    {"IDC 65535 slots", largestIdc, Sink::null, NULL_GOAL},
    {"IDC 65535 slots", largestIdc, Sink::file, FILE_GOAL},
    {"world 786519 lines", largestWorldDump, Sink::null, NULL_GOAL},
    {"world 786519 lines", largestWorldDump, Sink::file, FILE_GOAL},
    {"report --json", asJson<largestReport>, Sink::null, JSON_GOAL},
    {"report --json", asJson<largestReport>, Sink::file, JSON_GOAL},
    {"patch --json", asJson<largestPatch>, Sink::null, JSON_GOAL},
    {"patch --json", asJson<largestPatch>, Sink::file, JSON_GOAL},
    {"IDC --json", asJson<largestIdc>, Sink::null, JSON_GOAL},
    {"IDC --json", asJson<largestIdc>, Sink::file, JSON_GOAL},
    {"world --json", asJson<largestWorldDump>, Sink::null, JSON_GOAL},
    {"world --json", asJson<largestWorldDump>, Sink::file, JSON_GOAL},
    {"diff --json", asJson<largestWorldDiff>, Sink::null, JSON_GOAL},
    {"diff --json", asJson<largestWorldDiff>, Sink::file, JSON_GOAL},
};

// One row of figures: the tool's medians and peak, then what it is measured
// by, its medians, and the ratio.
void printHeading() {
  std::printf("%-18s %-4s %8s %7s %7s %6s | %-6s %8s %7s %7s | %5s %-18s %5s %s\n", "row", "out",
              "wall", "user", "sys", "peak", "vs", "wall", "user", "sys", "pairs",
              "ratio [min-max]", "goal", "verdict");
}

void printRow(const char* name, Sink out, const Paired& p, const char* against,
              const char* goal_text, bool met) {
  char range[40];
  std::snprintf(range, sizeof range, "%.3f [%.2f-%.2f]", p.ratio, p.ratio_min, p.ratio_max);
  std::printf("%-18s %-4s %8.2f %7.2f %7.2f %6ld | %-6s %8.2f %7.2f %7.2f | %5d %-18s %5s %s\n",
              name, out == Sink::null ? "null" : "file", p.a.wall * 1e3, p.a.user * 1e3,
              p.a.sys * 1e3, p.a.peak_kib, against, p.b.wall * 1e3, p.b.user * 1e3, p.b.sys * 1e3,
              p.pairs, range, goal_text, verdict(met));
  std::fflush(stdout);
}

// This process's resident size, which every child's peak includes (its
// private pages are copied at the fork).
long residentKib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Whether the files hold the same bytes.
bool sameBytes(const fs::path& a, const fs::path& b) {
  const auto whole = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  return fs::exists(a) && fs::exists(b) && whole(a) == whole(b);
}

// Runs one row; false when it misses its goal.
bool runRow(const Row& row, const Context& c, const std::string& floor_bin,
            const std::string& second_bin, int least) {
  const PairCount pairs{least, std::max(least, MOST_PAIRS), ROW_SECONDS};
  const Case k = row.build(c);
  const fs::path stdout_file = c.dir / "stdout.txt";
  const std::string floor_target = "floor-" + k.written.path;
  // Before every run: the row's own reset, and the files the runs make
  // removed, so that each run makes them anew.
  const auto reset = [&] {
    if (k.reset) k.reset();
    if (row.out == Sink::file) ::unlink(stdout_file.c_str());
    if (k.written.kind == Written::Kind::new_file) ::unlink((c.dir / floor_target).c_str());
  };
  Command tool{k.tool, c.dir, row.out == Sink::null ? "/dev/null" : stdout_file.string(), k.status};
  char goal_text[16];
  std::snprintf(goal_text, sizeof goal_text, "%.2f", row.goal);

  if (!k.yardstick.empty()) {
    if (::access(k.yardstick[0].c_str(), X_OK) != 0) {
      std::printf("%-20s skipped: %s is not installed\n", row.name, k.yardstick[0].c_str());
      return true;
    }
    const Command yardstick{k.yardstick, c.dir, tool.out, k.status};
    reset();
    runOnce(tool);  // warm-up
    // A typical run takes a millisecond: many pairs; a run on the largest
    // inputs measured against the same run in another form, the row's own.
    const Paired p =
        alternate(tool, yardstick, k.peak_over_yardstick_kib >= 0 ? pairs : TYPICAL_PAIRS, reset);
    const bool memory_met = k.peak_over_yardstick_kib >= 0
                                ? p.a.peak_kib <= p.b.peak_kib + k.peak_over_yardstick_kib
                                : p.a.peak_kib < MEMORY_GOAL_KIB;
    const bool met = p.ok && p.ratio <= row.goal && memory_met;
    const std::string against = fs::path(k.yardstick[0]).filename().string();
    printRow(row.name, row.out, p, against.c_str(), goal_text, met);
    return met;
  }

  // The tool's output, captured once for the floor (and a warm-up), and what
  // it wrote.
  const fs::path captured = c.dir / "captured", bytes = c.dir / "captured.bytes",
                 patched = c.dir / "captured.patched";
  reset();
  ::unlink(captured.c_str());
  if (!runOnce({k.tool, c.dir, captured.string(), k.status}).ok) {
    std::printf("%-20s the tool failed\n", row.name);
    return false;
  }
  std::vector<std::string> floor_args{captured.string()};
  switch (k.written.kind) {
    case Written::Kind::none:
      break;
    case Written::Kind::new_file:
      fs::copy_file(c.dir / k.written.path, bytes, fs::copy_options::overwrite_existing);
      floor_args.insert(floor_args.end(), {"new", floor_target, bytes.string()});
      break;
    case Written::Kind::in_place: {
      std::ifstream in(c.dir / k.written.path, std::ios::binary);
      std::string span(k.written.length, '\0');
      in.seekg(static_cast<std::streamoff>(k.written.offset));
      in.read(span.data(), static_cast<std::streamsize>(span.size()));
      save(bytes, span);
      fs::copy_file(c.dir / k.written.path, patched, fs::copy_options::overwrite_existing);
      floor_args.insert(floor_args.end(),
                        {"at", k.written.path, std::to_string(k.written.offset), bytes.string()});
      if (k.written.journaled) floor_args.push_back(k.written.path + ".journal");
      break;
    }
  }
  std::vector<std::string> floor_argv{floor_bin}, second_argv{second_bin};
  floor_argv.insert(floor_argv.end(), floor_args.begin(), floor_args.end());
  second_argv.insert(second_argv.end(), floor_args.begin(), floor_args.end());
  const Command floor{floor_argv, c.dir, tool.out}, second{second_argv, c.dir, tool.out};
  // Each floor, once, must write what the tool wrote.
  for (const Command& f : {floor, second}) {
    const fs::path lines = c.dir / "floor-lines";
    reset();
    ::unlink(lines.c_str());
    const bool same =
        runOnce({f.argv, c.dir, lines.string()}).ok && sameBytes(lines, captured) &&
        (k.written.kind != Written::Kind::new_file || sameBytes(c.dir / floor_target, bytes)) &&
        (k.written.kind != Written::Kind::in_place || sameBytes(c.dir / k.written.path, patched));
    if (!same) {
      std::printf("%-20s %s does not write what the tool wrote\n", row.name, f.argv[0].c_str());
      return false;
    }
  }

  const Paired p = alternate(tool, floor, pairs, reset);
  bool met = p.ok && p.ratio <= row.goal && p.a.peak_kib < MEMORY_GOAL_KIB;
  printRow(row.name, row.out, p, "floor", goal_text, met);
  if (row.out == Sink::null) {
    const PairCount check{std::max(least, FLOOR_CHECK_PAIRS.least), FLOOR_CHECK_PAIRS.most,
                          FLOOR_CHECK_PAIRS.seconds};
    const Paired f = alternate(second, floor, check, reset);
    const bool agree = f.ok && std::fabs(f.ratio - 1) <= FLOORS_AGREE;
    std::snprintf(goal_text, sizeof goal_text, "+-%.2f", FLOORS_AGREE);
    printRow("  second floor", row.out, f, "floor", goal_text, agree);
    met = met && agree;
  }
  return met;
}

}  // namespace

}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  if (!enoughArguments(argc, 6,
                       "Syntax: bench_run farlink mapsift bench_floor bench_second_floor "
                       "examples_dir [pairs [row]]")) {
    return 1;
  }
  // Freed memory goes back to the system at once, so that this process stays
  // small and adds little to its children's peaks.
  ::mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 64 * 1024);

  const int pairs = leastPairs(argc, argv, 6, DEFAULT_PAIRS);
  char dir_template[] = "/tmp/farlink-bench-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return 1;
  const Context c{dir_template, fs::absolute(argv[1]), fs::absolute(argv[2]),
                  fs::absolute(argv[5])};
  const std::string floor_bin = fs::absolute(argv[3]), second_bin = fs::absolute(argv[4]);

  std::printf(
      "%ld cores, load average %.2f; at least %d alternated pairs a row (typical runs %d); "
      "wall, user, sys: medians in ms; peak: the largest, KiB\n",
      ::sysconf(_SC_NPROCESSORS_ONLN), loadAverage(), pairs, TYPICAL_PAIRS.least);
  printHeading();
  bool ok = true;
  long runner_kib = 0;
  const std::string only = argc > 7 ? argv[7] : "";
  for (const Row& row : ROWS) {
    if (std::string(row.name).find(only) == std::string::npos) continue;
    ok = runRow(row, c, floor_bin, second_bin, pairs) && ok;
    runner_kib = std::max(runner_kib, residentKib());
  }
  std::printf("load average %.2f at the end; this runner's resident size, in every peak: %ld KiB\n",
              loadAverage(), runner_kib);
  std::error_code ec;
  fs::remove_all(c.dir, ec);
  return ok ? 0 : 1;
}

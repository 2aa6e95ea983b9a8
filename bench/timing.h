// Timing whole processes from outside, the way a user's shell runs them: a
// fork, an exec with standard output on a given file, and the kernel's own
// accounting of the finished child (wall time around fork and wait, user and
// system time and peak resident size from wait4). Two commands are compared
// run by run, alternately, so that a drift of a shared machine's speed hits
// both alike; the figure to quote is the median of the pairs' ratios.
//
// Header only, so that every benchmark source can use it as it is.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

// Fewer alternated pairs than this do not give a ratio that holds from one
// run of the benchmark to the next on a shared machine.
constexpr int MIN_PAIRS = 15;

// The least number of pairs a benchmark's command line asks for in
// argv[at], when given, never fewer than MIN_PAIRS; else `otherwise`.
inline int leastPairs(int argc, char** argv, int at, int otherwise = MIN_PAIRS) {
  return argc > at ? std::max(MIN_PAIRS, std::atoi(argv[at])) : otherwise;
}

// Whether a benchmark's command line has at least `least` words; when not,
// prints `syntax`.
inline bool enoughArguments(int argc, int least, const char* syntax) {
  if (argc >= least) return true;
  std::puts(syntax);
  return false;
}

inline const char* verdict(bool ok) {
  return ok ? "ok" : "MISSED";
}

// What to run: the program (an absolute path, not searched for) and its
// arguments, the directory it runs in, where its standard output goes (opened
// for writing and created when missing, never truncated: a caller that wants
// a fresh file removes it beforehand, outside the timed run), and the exit
// status it must end with.
struct Command {
  std::vector<std::string> argv;
  fs::path cwd = ".";
  std::string out = "/dev/null";
  int status = 0;
};

// One finished run. `peak_kib` is the kernel's peak resident size of the
// child, which counts the parent's private pages copied at the fork: keep
// the parent small.
struct Sample {
  double wall = 0, user = 0, sys = 0;
  long peak_kib = 0;
  bool ok = false;  // started, and ended with the status asked for
};

inline double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

inline double seconds(const timespec& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs `c` once and measures it. Standard input is /dev/null; standard error
// is left as the caller's.
inline Sample runOnce(const Command& c) {
  std::vector<char*> argv;
  std::vector<std::string> copy = c.argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  timespec t0{}, t1{};
  ::clock_gettime(CLOCK_MONOTONIC, &t0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(c.out.c_str(), O_WRONLY | O_CREAT, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0 || ::chdir(c.cwd.c_str()) != 0 || ::dup2(out, 1) < 0 ||
        ::dup2(in, 0) < 0) {
      _exit(127);
    }
    ::close(out);
    ::close(in);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  Sample s;
  if (pid < 0) return s;
  int status = 0;
  rusage ru{};
  if (::wait4(pid, &status, 0, &ru) != pid) return s;
  ::clock_gettime(CLOCK_MONOTONIC, &t1);
  s.wall = seconds(t1) - seconds(t0);
  s.user = seconds(ru.ru_utime);
  s.sys = seconds(ru.ru_stime);
  s.peak_kib = ru.ru_maxrss;
  s.ok = WIFEXITED(status) && WEXITSTATUS(status) == c.status;
  return s;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Medians of a command's runs, and the largest peak of any of them.
struct Summary {
  double wall = 0, user = 0, sys = 0;
  long peak_kib = 0;
};

inline Summary summarize(const std::vector<Sample>& runs) {
  std::vector<double> w, u, y;
  Summary s;
  for (const Sample& r : runs) {
    w.push_back(r.wall);
    u.push_back(r.user);
    y.push_back(r.sys);
    s.peak_kib = std::max(s.peak_kib, r.peak_kib);
  }
  s.wall = median(w);
  s.user = median(u);
  s.sys = median(y);
  return s;
}

// Two commands compared: each one's medians, and the ratios of a's wall time
// to b's, pair by pair (median, least and greatest).
struct Paired {
  Summary a, b;
  double ratio = 0, ratio_min = 0, ratio_max = 0;
  int pairs = 0;
  bool ok = false;  // every run started and ended as asked
};

// How many pairs to run: at least `least`; then more, up to `most`, while
// the pairs so far have taken less than `seconds` of wall time (so that a
// quick comparison gets many pairs and a slow one its least).
struct PairCount {
  int least = MIN_PAIRS;
  int most = MIN_PAIRS;
  double seconds = 0;
};

// Runs `a` and `b` as `count` says, alternately and in turn first (a b, b a,
// a b, ...), so that neither always runs on the caches the other left.
// `before` is called before every single run, outside its timing: to put back
// a file that a run changes, or to remove an output file.
inline Paired alternate(
    const Command& a, const Command& b, PairCount count,
    const std::function<void()>& before = [] {}) {
  std::vector<Sample> as, bs;
  std::vector<double> ratios;
  Paired p;
  p.ok = true;
  double spent = 0;
  const int least = std::max(1, count.least), most = std::max(least, count.most);
  for (int i = 0; i < most && (i < least || spent < count.seconds); ++i) {
    Sample sa, sb;
    if (i % 2 == 0) {
      before();
      sa = runOnce(a);
      before();
      sb = runOnce(b);
    } else {
      before();
      sb = runOnce(b);
      before();
      sa = runOnce(a);
    }
    p.ok = p.ok && sa.ok && sb.ok;
    spent += sa.wall + sb.wall;
    as.push_back(sa);
    bs.push_back(sb);
    ratios.push_back(sa.wall / sb.wall);
  }
  p.pairs = static_cast<int>(ratios.size());
  p.a = summarize(as);
  p.b = summarize(bs);
  p.ratio = median(ratios);
  p.ratio_min = *std::min_element(ratios.begin(), ratios.end());
  p.ratio_max = *std::max_element(ratios.begin(), ratios.end());
  return p;
}

// The machine's load average over the last minute, or -1 when unknown.
inline double loadAverage() {
  double load[1];
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace bench

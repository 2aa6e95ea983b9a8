// Faults injected by strace at calls found in a first, plain trace of the
// same run, never at a call number written into a test: the n-th pwrite64
// of a run changes whenever the code before it writes once more or less.
//
// strace numbers the calls of each name that it traces from 1 (`when=N` in
// `-e inject=NAME:...:when=N`), counting only those its filters let through
// (`-e trace=`, `-P`). A plain trace made with the same filters shows the
// same calls in the same order, so a call's place among the lines of its
// name is the number to inject at. With -y each descriptor shows the path
// it is open on, which tells the EXE's calls from the journal's.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/harness.h"

namespace trace {

namespace fs = harness::fs;

// One call of a trace: its name, its number among the calls of that name
// (from 1), and the whole line.
struct Call {
  std::string name;
  int number;
  std::string line;
};

// The calls of strace's output; a trace made with -f has the process id
// taken off each line. Signals ("---") and exits ("+++") are no calls.
inline std::vector<Call> calls(const std::string& text) {
  std::vector<Call> found;
  std::map<std::string, int> seen;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto digits = line.find_first_not_of("0123456789");
    if (digits != std::string::npos && digits > 0 && line[digits] == ' ') {
      line.erase(0, line.find_first_not_of(' ', digits));
    }
    const auto open = line.find('(');
    if (open == std::string::npos || line.rfind("---", 0) == 0 || line.rfind("+++", 0) == 0) {
      continue;
    }
    const std::string name = line.substr(0, open);
    found.push_back({name, ++seen[name], line});
  }
  return found;
}

// A run under strace -y: its result, strace's output and its calls, and
// what the command wrote to "$OUT".
struct Run {
  harness::Result result;
  std::string text;
  std::vector<Call> calls;
  std::string out;
  // Whether an injection fired: an error shows as "(INJECTED)", a signal as
  // one the kernel sent.
  bool injected() const {
    return text.find("(INJECTED)") != std::string::npos ||
           text.find("si_code=SI_KERNEL") != std::string::npos ||
           text.find("+++ killed by SIGKILL +++") != std::string::npos;
  }
};

// How a run is made: `command`, shell text, run under strace -y with
// `options` (shell words too), both seeing "$FARLINK" and "$MAPSIFT", the
// tools, "$PWD", the directory of the run, and "$OUT", a file outside it for
// standard output to go to. `launcher` starts strace and the rest of the
// line: by default it only turns the leak checker off, which cannot run
// under ptrace.
struct Plan {
  std::string options;
  std::string command;
  std::string launcher = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" exec";
};

// The run of `plan` in `cwd` with `faults` beside its options. strace
// writes its trace outside `cwd`, so that the directory holds only what the
// tool made.
inline Run traced(const fs::path& cwd, const Plan& plan, const std::string& faults = "") {
  harness::TempDir capture;
  const std::string file = (capture / "trace").string();
  const std::string out = (capture / "out").string();
  harness::writeFile(out, "");
  Run r;
  r.result =
      harness::shellIn(cwd, "OUT='" + out + "'\n" + plan.launcher + " /usr/bin/strace -y -o '" +
                                file + "' " + plan.options + faults + " " + plan.command);
  r.text = harness::readFile(file);
  r.calls = calls(r.text);
  r.out = harness::readFile(out);
  return r;
}

// A call to look for: the `count`-th after the one found before it whose
// name is one of `names` and whose line holds `on` (with -y, a path such as
// "/game.exe>"; or the start of the bytes written); made to suffer the fault
// when `fail`.
struct Step {
  std::set<std::string> names;
  std::string on;
  bool fail = true;
  int count = 1;
};

// The calls to fault: name -> their numbers among the calls of that name.
using Numbers = std::map<std::string, std::vector<int>>;

// The -e inject options that give the calls `at` the fault `fault`
// ("error=EIO", "signal=TERM"). strace takes one injection a call name:
// several calls of a name must be evenly spaced, first..last+step.
inline std::string injections(const Numbers& at, const std::string& fault) {
  std::string options;
  for (const auto& [name, numbers] : at) {
    std::string when = std::to_string(numbers.front());
    if (numbers.size() > 1) {
      const int step = numbers[1] - numbers[0];
      for (std::size_t i = 1; i < numbers.size(); ++i) {
        EXPECT_EQ(numbers[i] - numbers[i - 1], step) << name << ": not evenly spaced";
      }
      when += ".." + std::to_string(numbers.back()) + "+" + std::to_string(step);
    }
    options += " -e inject=" + name + ":" + fault + ":when=" + when;
  }
  return options;
}

// Lays out a fresh directory for a run.
using Lay = std::function<void(const fs::path&)>;

// A Lay that writes `files` (the bytes of a snapshot).
inline Lay layFiles(const harness::Files& files) {
  return [files](const fs::path& dir) {
    for (const auto& [name, bytes] : files) harness::writeFile(dir / name, bytes);
  };
}

// The inject options that make the calls that `steps` find suffer `fault`,
// in the run of `plan` in a directory laid out by `lay`.
// Each step is looked for in a plain trace made, in a directory of its own,
// with the faults found before it (a failure can take the run down another
// path, an undo's); the calls before the one last found are passed over.
// Empty, with a test failure, when a step finds no call.
inline std::string faultsFor(const Lay& lay, const Plan& plan, const std::vector<Step>& steps,
                             const std::string& fault) {
  Numbers at;
  std::vector<Call> seen;
  bool stale = true;
  std::size_t from = 0;
  for (const Step& s : steps) {
    if (stale) {
      harness::TempDir dir;
      lay(dir.path());
      seen = traced(dir.path(), plan, injections(at, fault)).calls;
      stale = false;
    }
    for (int k = 0; k < s.count; ++k) {
      if (k > 0) ++from;
      while (from < seen.size() &&
             !(s.names.count(seen[from].name) && seen[from].line.find(s.on) != std::string::npos)) {
        ++from;
      }
    }
    if (from >= seen.size()) {
      std::string names;
      for (const auto& n : s.names) names += n + " ";
      ADD_FAILURE() << "no call " << names << "on \"" << s.on << "\" in the run of "
                    << plan.command;
      return "";
    }
    if (s.fail) {
      at[seen[from].name].push_back(seen[from].number);
      stale = true;
    }
    ++from;
  }
  return injections(at, fault);
}

// The run of `plan` in `cwd` with the faults found by `steps` (in
// directories that `lay` makes as `cwd` was made), checked for a fault that
// fired.
inline Run faulted(const fs::path& cwd, const Lay& lay, const Plan& plan,
                   const std::vector<Step>& steps, const std::string& fault) {
  const std::string faults = faultsFor(lay, plan, steps, fault);
  EXPECT_NE(faults, "");
  Run r = traced(cwd, plan, faults);
  EXPECT_TRUE(r.injected()) << "the fault did not fire:\n" << r.text;
  return r;
}

// `command` (shell text, its standard output sent to "$OUT", a file of its
// own, so that -P keeps the writes to it and no other: a sanitizer's
// runtime makes writes of its own) run in `cwd` with its `n`-th write to
// standard output given `fault`, the write found in a first trace of the
// same run in a copy of `cwd`.
inline Run outputFaultAt(const fs::path& cwd, const std::string& command, std::size_t n,
                         const std::string& fault) {
  const Plan plan{"-P \"$OUT\" -e trace=write", command + " >\"$OUT\""};
  return faulted(cwd, layFiles(harness::snapshot(cwd)), plan,
                 {{{"write"}, "", true, static_cast<int>(n)}}, fault);
}

// `tool` ("FARLINK", "MAPSIFT") and `args`, each in single quotes, as shell
// text for a Plan's command.
inline std::string command(const std::string& tool, const std::vector<std::string>& args) {
  std::string s = "\"$" + tool + "\"";
  for (const auto& a : args) s += " '" + a + "'";
  return s;
}

// Calls often asked for together.
inline const std::set<std::string> WRITES{"pwrite64", "pwritev", "pwritev2", "write"};
inline const std::set<std::string> FLUSHES{"fdatasync", "fsync"};
inline const std::set<std::string> UNLINKS{"unlink", "unlinkat"};

}  // namespace trace

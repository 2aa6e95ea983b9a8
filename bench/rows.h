// What a row of the benchmark needs from its input builder. A row is one
// line of the table in bench.cpp: a name, a builder, where standard output
// goes and a goal. The builder writes the row's inputs into the scratch
// directory and says how to run the tool there and what the tool writes
// besides its output, so that the floor can write the same.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

// Where the rows run: a scratch directory of their own (the tool's working
// directory), the binaries under test and the folder of example files.
struct Context {
  fs::path dir;
  std::string farlink, mapsift;
  fs::path examples;
};

// A file the tool writes as well as its output.
struct Written {
  enum class Kind {
    none,
    new_file,  // `path` made anew and flushed (the floor writes "floor-" + path)
    in_place,  // `length` bytes at `offset` of the existing `path` rewritten and flushed
  };
  Kind kind = Kind::none;
  std::string path;  // relative to the scratch directory
  std::uint64_t offset = 0, length = 0;
  // in_place only: the tool first writes the same span to a journal beside
  // the file and flushes it, so the floor does too.
  bool journaled = false;
};

// How to run one row's tool.
struct Case {
  std::vector<std::string> tool;       // the program and its arguments, run in Context::dir
  int status = 0;                      // the exit status the tool must end with
  std::vector<std::string> yardstick;  // empty: compared with the floor built from its output
  Written written;
  // Called before every run, outside its timing: puts back what a run
  // changes (an EXE patched in place, say). Nothing to do when empty.
  std::function<void()> reset;
  // With a yardstick: the most the tool's peak may pass the yardstick's, in
  // KiB, in place of the fixed memory goal (a run measured against the same
  // run in another form). Negative: the fixed goal.
  long peak_over_yardstick_kib = -1;
};

using Builder = Case (*)(const Context&);

// Writes `bytes` as the file `path`.
void save(const fs::path& path, const std::string& bytes);

// An overlay for slots from `first_slot` whose jump table is `offsets`.
std::string overlayOf(const std::vector<std::uint16_t>& offsets, std::uint16_t first_slot = 0);

// The largest inputs the formats allow, built in memory.
std::string largestOverlay();  // jump_count 65535, first_slot 0
std::string largestExe();      // 65535 far-jump stubs from offset 0
std::string largestWorld();    // 65535 records of each kind

}  // namespace bench

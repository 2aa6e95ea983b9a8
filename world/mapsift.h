// mapsift: dump a world file piece by piece as labelled values and
// hex-and-character dump lines.
//
//   mapsift [option]... path/to/file.wld
//   mapsift [option]... -d a.wld b.wld
//
// Options: -d/--diff, -s/--stable, -j/--json, -h/--help, -V/--version.
//
// All output, failures included, goes to standard output, one flushed line at
// a time; with --json, one JSON document in its place, written in large
// blocks as it is built (the dump's keys, or the comparison's under "diff",
// and the failure line's text as its "error"). Status 1 for an unknown option, a wrong number of
// operands, a file that cannot be opened, or standard output that cannot be written (no line then);
// 0 once the dump ran, whatever the file held. With --diff (world/diff.h): 0 for equal files, 1 for
// differences, 2 for any failure.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"
#include "output.h"

namespace mapsift {

// The options, in the order --help lists them.
std::span<const common::Option> options();

// The template of every failure line (holes as in common/message.h), in the
// table's order: what mapsift.1's EXIT STATUS lists.
std::vector<std::string_view> failureLines();

// Runs mapsift on `args` (args[0] the program name) and returns the exit
// status. Prints to `out`.
int run(const std::vector<std::string>& args, common::Output& out);

}  // namespace mapsift

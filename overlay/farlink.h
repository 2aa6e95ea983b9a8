// farlink: report a DOS program's overlay file and patch its EXE's far-jump
// stubs from the overlay's jump table.
//
//   farlink [option]... overlay_file                report, listing, summary
//   farlink [option]... overlay_file exe_to_patch,exe_offset,segment_value
//                                                   report, listing, patch the EXE in place
//   farlink [option]... overlay_file idc,exe_offset,segment_value
//                                                   report, listing, write patch.idc
//   farlink [option]... -f overlay_file exe_file    report, search the EXE for the stubs
//
// Options: -n/--dry-run, -b/--backup, -f/--find, -j/--json, -C/--directory=DIR,
// -h/--help, -V/--version.
//
// All output, failures included, goes to standard output (the text one
// flushed line at a time, --json's document in blocks); a failure is one line
// and exit status 1.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "options.h"
#include "output.h"

namespace farlink {

// The options, in the order --help lists them.
std::span<const common::Option> options();

// Runs farlink on `args` (args[0] the program name as invoked) and returns the
// exit status. Prints to `out`.
int run(const std::vector<std::string>& args, common::Output& out);

}  // namespace farlink

// What can make a farlink run fail, as values: the code that finds a failure
// returns it, and run() prints its one line from the table in failure.cpp,
// which names a line for every kind or does not compile.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "line.h"

namespace farlink {

struct Failure {
  enum class Kind {
    unknown_option,         // text: the argument as given
    syntax,                 // text: the program name as invoked
    backup_patch_only,      // nothing
    ovl_unreadable,         // text: the overlay's path
    ovl_short_header,       // text: the overlay's path
    ovl_short_table,        // text: the overlay's path
    unrecognized_argument,  // text: the action operand
    invalid_hex,            // text: the number operand
    patch_segment_range,    // a: the segment
    idc_segment_range,      // a: the segment
    offset_range,           // a: exe_offset
    exe_missing,            // text: the EXE's name
    exe_too_small,          // a: the EXE's size, b: the end of the stub table
    exe_open,               // text: the EXE's name
    exe_locked,             // text: the EXE's name
    journal_not_own,        // text: the journal's name
    journal_mismatch,       // text: the journal's name
    journal_dry_run,        // text: the EXE's name
    journal_write,          // text: the EXE's name
    bad_opcode,             // a: the byte, b: its position in the EXE
    exe_read,               // text: the EXE's name
    backup_write,           // text: the backup's name
    exe_write,              // text: the EXE's name
    exe_write_journal_kept,  // text: the EXE's name, other: the journal's name
    rollback_journal_kept,   // text: the EXE's name, other: the journal's name
    idc_write,              // text: the script's name
    find_empty_table,       // nothing
    exe_unreadable,         // text: the EXE's path
    exe_too_large,          // text: the EXE's path
    no_stub_table,          // text: the EXE's path, a: the first slot, b: the last slot
    output_lost,            // standard output cannot be written: no line
  };
  Kind kind;
  std::string text = {};
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::string other = {};
};

// The outcome of a step that prints as it goes: no failure when it succeeded.
using Outcome = std::optional<Failure>;

// The outcome of a step that succeeded.
inline Outcome ok() {
  return std::nullopt;
}

// Prints the failure's one line. `carried` is the base the output was left in
// by the last number printed before the failure; a number that the line prints
// without "0x" comes out in it.
void printFailure(std::ostream& out, const Failure& failure, common::Base carried);

}  // namespace farlink

/*
 * Turns a failure value into the one line the user reads. A switch picks a text template by the
 * failure's kind, and failureLine fills its holes from the values the failure carries. An empty
 * template stands for a kind with nothing to print and comes back to the caller as false. The
 * words live here and the values in the failure, so a template may only use holes that the kind's
 * factory in failure.h fills.
 */
#include "failure.h"

#include <string_view>

#include "message.h"
#include "options.h"

// A kind the switch below leaves out is a build error, not a silent run.
#pragma GCC diagnostic error "-Wswitch"
#pragma GCC diagnostic error "-Wswitch-enum"

namespace farlink {

namespace {

using Kind = Failure::Kind;

// Every failure line of farlink, which farlink.1's EXIT STATUS lists for the
// user. Holes as in common/message.h. Empty for a kind that has no line.
constexpr std::string_view format(Kind kind) {
  // There is no default, and with -Wswitch-enum one would not excuse a missing case either: a new
  // FailureKind needs its case here before this builds.
  switch (kind) {
    case Kind::unknown_option:
      return common::UNKNOWN_OPTION;
    case Kind::syntax:
      return "Syntax: {t} overlay_file [exe_to_patch,exe_offset,segment_value]";
    case Kind::find_syntax:
      return "Syntax: {t} --find overlay_file exe_file";
    case Kind::backup_patch_only:
      return "Option --backup applies to the patch form only";
    case Kind::directory_unusable:
      return "Unable to change to directory {t}";
    case Kind::ovl_unreadable:
      return "Unable to open OVL file {t}";
    case Kind::ovl_short_header:
      return "OVL file too short for its header: {t}";
    case Kind::ovl_short_table:
      return "OVL file too short for its jump table: {t}";
    case Kind::unrecognized_argument:
      return "Unrecognized argument: {t}";
    case Kind::invalid_hex:
      return "Invalid hex value: {t}";
    case Kind::patch_segment_range:
      // The number is carried in 64 bits, not cut to the 16 it failed to fit: operand 10000 shows
      // as 0x10000, not as 0.
      return "Patch segment value out of uint16 range: 0x{a}";
    case Kind::idc_segment_range:
      return "Invalid segment value for IDC patching: 0x{a}";
    case Kind::offset_range:
      return "Patch offset out of range: 0x{a}";
    case Kind::exe_missing:
      return "Unable to open file for patching: {t}";
    case Kind::exe_too_small:
      // The size carries no "0x", but is hex all the same, as the progress
      // line's numbers before it.
      return "File size {a} too small for patching up to 0x{b}";
    case Kind::exe_open:
      return "Error opening file for patching: {t}";
    case Kind::exe_locked:
      return "File is locked by another run: {t}";
    case Kind::backup_untrusted:
      return "Backup {t} cannot be trusted, left as it is";
    case Kind::journal_not_own:
      return "Journal {t} is not this user's own, left as it is";
    case Kind::journal_mismatch:
      return "Journal {t} does not match the file for patching, left as it is";
    case Kind::journal_dry_run:
      return "Interrupted patch of {t} not rolled back: run without --dry-run";
    case Kind::journal_write:
      return "Unable to write journal for patching: {t}";
    case Kind::bad_opcode:
      // {a} is the byte found and {b} its position in the EXE, the order badOpcode takes them: a
      // byte 0x90 at 0x1234 gives "0x90 at offset 0x1234".
      return "Unexpected opcode: 0x{a} at offset 0x{b}";
    case Kind::exe_read:
      return "Error reading file for patching: {t}";
    case Kind::backup_write:
      return "Unable to write backup {t}";
    case Kind::exe_write:
      return "Error writing file for patching: {t}";
    case Kind::exe_write_journal_kept:
      // Unlike after exe_write, the EXE may be half written here, so the user has to learn which
      // journal can restore it. {u} is the failure's second text, filled only for this kind and
      // rollback_journal_kept.
      return "Error writing file for patching: {t}; its journal {u} is kept to put it back";
    case Kind::rollback_journal_kept:
      return "Rolled back an interrupted patch of {t}, but its journal {u} could not be removed";
    case Kind::idc_write:
      return "Unable to write {t}";
    case Kind::find_empty_table:
      return "Jump table is empty: no stubs to find";
    case Kind::exe_unreadable:
      return "Unable to open EXE file {t}";
    case Kind::exe_too_large:
      return "EXE file too large to search: {t}";
    case Kind::no_stub_table:
      return "No stub table for slots 0x{a} to 0x{b} in {t}";
    case Kind::output_lost:
      // There is nowhere to print it.
      return {};
  }
  // Reached only by a value that is no enumerator, since every case returns; it then counts as
  // having no line.
  return {};
}

}  // namespace

// Returns false, with `line` untouched, when the kind has no template.
bool failureLine(common::Line& line, const Failure& failure) {
  const std::string_view format_text = format(failure.kind);
  if (format_text.empty()) return false;
  // The values go by position, so their order must stay: text for {t}, then a, b, and other for
  // {u}.
  common::formatMessage(line, format_text, {failure.text, failure.a, failure.b, failure.other});
  return true;
}

}  // namespace farlink

#include "failure.h"

#include <string_view>

#include "message.h"
#include "options.h"

namespace farlink {

namespace {

using Kind = Failure::Kind;

// Every failure line of farlink; the README's table of failure lines mirrors
// this one. Holes as in common/message.h.
struct Message {
  Kind kind;
  std::string_view format;
};
constexpr Message MESSAGES[] = {
    {Kind::unknown_option, common::UNKNOWN_OPTION},
    {Kind::syntax, "Syntax: {t} overlay_file [exe_to_patch,exe_offset,segment_value]"},
    {Kind::backup_patch_only, "Option --backup applies to the patch form only"},
    {Kind::ovl_unreadable, "Unable to open OVL file {t}"},
    {Kind::ovl_short_header, "OVL file too short for its header: {t}"},
    {Kind::ovl_short_table, "OVL file too short for its jump table: {t}"},
    {Kind::unrecognized_argument, "Unrecognized argument: {t}"},
    {Kind::invalid_hex, "Invalid hex value: {t}"},
    {Kind::patch_segment_range, "Patch segment value out of uint16 range: 0x{a}"},
    {Kind::idc_segment_range, "Invalid segment value for IDC patching: 0x{a}"},
    {Kind::offset_range, "Patch offset out of range: 0x{a}"},
    {Kind::exe_missing, "Unable to open file for patching: {t}"},
    // The size carries no "0x" but is hex all the same.
    {Kind::exe_too_small, "File size {a} too small for patching up to 0x{b}"},
    {Kind::exe_open, "Error opening file for patching: {t}"},
    {Kind::bad_opcode, "Unexpected opcode: 0x{a} at offset 0x{b}"},
    {Kind::exe_read, "Error reading file for patching: {t}"},
    {Kind::backup_write, "Unable to write backup {t}"},
    {Kind::exe_write, "Error writing file for patching: {t}"},
    {Kind::idc_write, "Unable to write {t}"},
    {Kind::find_empty_table, "Jump table is empty: no stubs to find"},
    {Kind::exe_unreadable, "Unable to open EXE file {t}"},
    {Kind::exe_too_large, "EXE file too large to search: {t}"},
    {Kind::no_stub_table, "No stub table for slots 0x{a} to 0x{b} in {t}"},
};

}  // namespace

void printFailure(std::ostream& out, const Failure& failure) {
  // A lost output has no line: there is nowhere to print it.
  for (const Message& m : MESSAGES) {
    if (m.kind == failure.kind) {
      common::printMessage(out, m.format, failure.text, failure.a, failure.b);
      return;
    }
  }
}

}  // namespace farlink

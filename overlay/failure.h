// What can make a farlink run fail, as values (common/result.h): the code
// that finds a failure returns it, made by the factory that names it, and
// run() prints its one line from the table in failure.cpp, which names a line
// for every kind or does not compile.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "line.h"
#include "output.h"
#include "result.h"

namespace farlink {

enum class FailureKind {
  unknown_option,
  syntax,
  find_syntax,
  backup_patch_only,
  directory_unusable,
  ovl_unreadable,
  ovl_short_header,
  ovl_short_table,
  unrecognized_argument,
  invalid_hex,
  patch_segment_range,
  idc_segment_range,
  offset_range,
  exe_missing,
  exe_too_small,
  exe_open,
  exe_locked,
  backup_untrusted,
  journal_not_own,
  journal_mismatch,
  journal_dry_run,
  journal_write,
  bad_opcode,
  exe_read,
  backup_write,
  exe_write,
  exe_write_journal_kept,
  rollback_journal_kept,
  idc_write,
  find_empty_table,
  exe_unreadable,
  exe_too_large,
  no_stub_table,
  output_lost,
};

struct Failure : common::Failure<FailureKind> {
  using Kind = FailureKind;

  // The argument as given.
  static Failure unknownOption(std::string argument) {
    return {Kind::unknown_option, std::move(argument)};
  }
  // The program name as invoked.
  static Failure syntax(std::string program) { return {Kind::syntax, std::move(program)}; }
  static Failure findSyntax(std::string program) { return {Kind::find_syntax, std::move(program)}; }
  static Failure backupPatchOnly() { return {Kind::backup_patch_only}; }
  // A -C directory as given, the first that could not be entered.
  static Failure directoryUnusable(std::string dir) {
    return {Kind::directory_unusable, std::move(dir)};
  }
  static Failure ovlUnreadable(std::string path) { return {Kind::ovl_unreadable, std::move(path)}; }
  static Failure ovlShortHeader(std::string path) {
    return {Kind::ovl_short_header, std::move(path)};
  }
  static Failure ovlShortTable(std::string path) {
    return {Kind::ovl_short_table, std::move(path)};
  }
  static Failure unrecognizedArgument(std::string operand) {
    return {Kind::unrecognized_argument, std::move(operand)};
  }
  static Failure invalidHex(std::string operand) { return {Kind::invalid_hex, std::move(operand)}; }
  static Failure patchSegmentRange(std::uint64_t segment) {
    return {Kind::patch_segment_range, {}, segment};
  }
  static Failure idcSegmentRange(std::uint64_t segment) {
    return {Kind::idc_segment_range, {}, segment};
  }
  static Failure offsetRange(std::uint64_t exe_offset) {
    return {Kind::offset_range, {}, exe_offset};
  }
  static Failure exeMissing(std::string name) { return {Kind::exe_missing, std::move(name)}; }
  static Failure exeTooSmall(std::uint64_t size, std::uint64_t end) {
    return {Kind::exe_too_small, {}, size, end};
  }
  static Failure exeOpen(std::string name) { return {Kind::exe_open, std::move(name)}; }
  static Failure exeLocked(std::string name) { return {Kind::exe_locked, std::move(name)}; }
  // The backup's name, which something untrusted has.
  static Failure backupUntrusted(std::string backup) {
    return {Kind::backup_untrusted, std::move(backup)};
  }
  // The journal's own name, without its directory.
  static Failure journalNotOwn(std::string journal) {
    return {Kind::journal_not_own, std::move(journal)};
  }
  static Failure journalMismatch(std::string journal) {
    return {Kind::journal_mismatch, std::move(journal)};
  }
  static Failure journalDryRun(std::string name) {
    return {Kind::journal_dry_run, std::move(name)};
  }
  static Failure journalWrite(std::string name) { return {Kind::journal_write, std::move(name)}; }
  // The stub's first byte, and its position in the EXE.
  static Failure badOpcode(std::uint8_t byte, std::uint64_t at) {
    return {Kind::bad_opcode, {}, byte, at};
  }
  static Failure exeRead(std::string name) { return {Kind::exe_read, std::move(name)}; }
  static Failure backupWrite(std::string backup) { return {Kind::backup_write, std::move(backup)}; }
  // The EXE is byte for byte as before the run.
  static Failure exeWrite(std::string name) { return {Kind::exe_write, std::move(name)}; }
  // The EXE may be torn; its journal is kept to put it back.
  static Failure exeWriteJournalKept(std::string name, std::string journal) {
    return {Kind::exe_write_journal_kept, std::move(name), 0, 0, std::move(journal)};
  }
  static Failure rollbackJournalKept(std::string name, std::string journal) {
    return {Kind::rollback_journal_kept, std::move(name), 0, 0, std::move(journal)};
  }
  static Failure idcWrite(std::string script) { return {Kind::idc_write, std::move(script)}; }
  static Failure findEmptyTable() { return {Kind::find_empty_table}; }
  static Failure exeUnreadable(std::string path) { return {Kind::exe_unreadable, std::move(path)}; }
  static Failure exeTooLarge(std::string path) { return {Kind::exe_too_large, std::move(path)}; }
  static Failure noStubTable(std::string path, std::uint64_t first_slot, std::uint64_t last_slot) {
    return {Kind::no_stub_table, std::move(path), first_slot, last_slot};
  }
  // Standard output cannot be written: there is no line to print.
  static Failure outputLost() { return {Kind::output_lost}; }
};

using common::Done;

// What a step gives: its value, or what failed.
template <typename T = Done>
using Result = common::Result<Failure, T>;

// The outcome of a step that prints as it goes.
using Outcome = Result<>;

// The outcome of a step that succeeded.
inline Outcome ok() {
  return Done{};
}

// The outcome of a printing step: ok() where `printed`, else lost output.
inline Outcome printed(bool printed) {
  return printed ? ok() : Failure::outputLost();
}

// The template of the failure's one line (common/message.h); empty for lost
// output, which has no line.
std::string_view failureLine(FailureKind kind);

}  // namespace farlink

#include "patch.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "file.h"
#include "input.h"
#include "journal.h"
#include "line.h"
#include "new_file.h"
#include "signals.h"
#include "stub.h"

namespace farlink {

namespace {

using common::File;
using common::Line;
using Kind = Failure::Kind;

// The EXE opened, locked and checked, and its stub table as it stands.
struct Target {
  File exe;
  // A second descriptor on the EXE, holding its lock as well, made before
  // anything is written: the undo's way in when the first one's close fails.
  File spare;
  common::FileInfo id{};
  std::string journal;  // the journal's path
  std::vector<std::uint8_t> table;
};

// Puts back the bytes of a journal left by an interrupted patch of the
// (locked) EXE, flushes them, removes the journal and says so. Nothing when
// there is none. A journal that is not one whole journal of this very EXE, as
// it is now, is never applied; a dry run applies none.
Outcome rollBack(std::ostream& out, Target& t, const std::string& name, bool dry_run) {
  std::error_code ec;
  const auto kind = std::filesystem::symlink_status(t.journal, ec).type();
  if (kind == std::filesystem::file_type::not_found) return std::nullopt;
  // Only a regular file is read: anything else with the name (a FIFO, a
  // device, a directory, a link) is no journal of ours.
  const auto input =
      kind == std::filesystem::file_type::regular
          ? common::readInput(t.journal, maxJournalBytes(), common::Rest::refused, true)
          : std::nullopt;
  const auto j =
      input && !input->more ? decodeJournal(input->bytes.get(), input->size) : std::nullopt;
  if (!j || j->device != t.id.device || j->inode != t.id.inode || j->name != name ||
      j->exe_size != t.id.size || j->table_offset > j->exe_size ||
      j->table.size() > j->exe_size - j->table_offset) {
    return Failure{Kind::journal_mismatch, t.journal.substr(t.journal.rfind('/') + 1)};
  }
  if (dry_run) return Failure{Kind::journal_dry_run, name};
  {
    const common::SignalHold hold;
    if (t.exe.writeAt(j->table.data(), j->table.size(), j->table_offset) != j->table.size() ||
        !t.exe.sync()) {
      return Failure{Kind::exe_write, name};
    }
    // Once the bytes are back the journal has done its work; were its removal
    // lost, the next run would put the same bytes back again.
    if (::unlink(t.journal.c_str()) != 0 || !common::syncDirectoryOf(t.journal)) {
      return Failure{Kind::exe_write, name};
    }
  }
  const bool said = Line().text("Rolled back an interrupted patch of ").text(name).emit(out);
  return said ? ok() : Failure{Kind::output_lost};
}

// Every check made before the EXE may change, in this order: by name, that
// it exists, is a regular file and is long enough; the open for reading and
// writing, the lock (taken without waiting), the spare descriptor, the same
// checks again on the open file; a journal left by an interrupted patch (put
// back, or refused); the read of the whole stub table, and every stub's
// opcode.
std::variant<Target, Failure> openChecked(std::ostream& out, const std::string& name,
                                          const StubPlan& plan, bool dry_run) {
  const auto named = common::pathInfo(name);
  if (!named) return Failure{Kind::exe_missing, name};
  if (!named->regular) return Failure{Kind::exe_open, name};
  if (named->size < plan.end) return Failure{Kind::exe_too_small, {}, named->size, plan.end};
  Target t{File::open(name, File::Mode::read_write), {}, {}, {}, {}};
  if (!t.exe.isOpen()) return Failure{Kind::exe_open, name};
  switch (t.exe.tryLock()) {
    case File::Lock::taken:
      break;
    case File::Lock::held_elsewhere:
      return Failure{Kind::exe_locked, name};
    case File::Lock::failed:
      return Failure{Kind::exe_open, name};
  }
  t.spare = t.exe.duplicate();
  const auto now = t.exe.info();
  if (!t.spare.isOpen() || !now || !now->regular) return Failure{Kind::exe_open, name};
  if (now->size < plan.end) return Failure{Kind::exe_too_small, {}, now->size, plan.end};
  t.id = *now;
  t.journal = journalPath(name, t.id);
  if (auto failure = rollBack(out, t, name, dry_run)) return *failure;

  t.table.resize(plan.table_length);
  if (t.exe.readAt(t.table.data(), t.table.size(), plan.start) != t.table.size()) {
    return Failure{Kind::exe_read, name};
  }
  for (std::size_t at = 0; at < t.table.size(); at += SLOT_SIZE) {
    if (t.table[at] != JMP_FAR) return Failure{Kind::bad_opcode, {}, t.table[at], plan.start + at};
  }
  return t;
}

// What an abrupt end in the middle of the write puts back: the original
// table through the spare descriptor, then the journal goes.
struct Undo {
  File* spare;
  const std::vector<std::uint8_t>* original;
  std::uint64_t start;
  const std::string* journal;
};
void undoWrite(const void* context) {
  const auto* u = static_cast<const Undo*>(context);
  if (u->spare->writeAt(u->original->data(), u->original->size(), u->start) ==
          u->original->size() &&
      u->spare->sync()) {
    ::unlink(u->journal->c_str());
  }
}

// Puts the first `n` bytes of the original table back through `file` and
// flushes them; then the journal, no longer needed, goes. Where the bytes
// cannot be put back the journal stays, for the next run to apply.
void putBack(File& file, const Target& t, std::size_t n, std::uint64_t start) {
  if (file.writeAt(t.table.data(), n, start) == n && file.sync()) {
    ::unlink(t.journal.c_str());
    common::syncDirectoryOf(t.journal);
  }
}

// Names the journal `journal` (made by the checks, its bytes written before
// the backup) once it is on disk, then writes `patched` over the stub table,
// flushes it to disk, closes the EXE and removes the journal. Whatever fails
// on the way, the bytes already written are put back from the original before the failure is
// returned, so that the EXE ends as it was; a SIGKILL or a power loss at any point leaves the EXE
// whole, or the journal by which the next run makes it whole. The signals that end a process wait
// until the EXE is whole again.
Outcome writeTable(Target& t, common::NewFile& journal, const std::string& name,
                   const StubPlan& plan, const std::vector<std::uint8_t>& patched) {
  const common::SignalHold hold;
  const auto committed = journal.commit(true);
  if (committed != common::NewFile::Commit::done || !journal.directorySynced()) {
    if (committed == common::NewFile::Commit::done) ::unlink(t.journal.c_str());
    return Failure{Kind::journal_write, name};
  }

  const Undo undo{&t.spare, &t.table, plan.start, &t.journal};
  const common::AbruptEndUndo on_abrupt_end(undoWrite, &undo);
  const std::size_t n = patched.size();
  const std::size_t written = t.exe.writeAt(patched.data(), n, plan.start);
  if (written != n || !t.exe.sync()) {
    // After a failed flush nothing tells what reached the disk: put back all.
    putBack(t.exe, t, written, plan.start);
    return Failure{Kind::exe_write, name};
  }
  // The close can still report an error (on a network file system, say).
  if (!t.exe.close()) {
    putBack(t.spare, t, n, plan.start);
    return Failure{Kind::exe_write, name};
  }
  // Until its removal is on disk the journal could return and undo the
  // patch: where it fails, the patch is undone now instead.
  if (::unlink(t.journal.c_str()) != 0 || !common::syncDirectoryOf(t.journal)) {
    putBack(t.spare, t, n, plan.start);
    return Failure{Kind::exe_write, name};
  }
  return std::nullopt;
}

// The suffix of the backup's name.
constexpr std::string_view BACKUP_SUFFIX = ".orig";
// The backup is copied in pieces of this size.
constexpr std::size_t COPY_CHUNK = 64 * 1024;
// The longest "Patching slot" line: its four texts and four numbers of up
// to 16 hex digits.
constexpr std::size_t PATCH_LINE_MOST = 16 + 18 + 1 + 17 + 4 * 16;

// Whether anything at all (a symbolic link included, dangling or not) has
// the name `path`.
bool nameTaken(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Saves the whole of the (locked) EXE as `path`, through a new file that
// takes the EXE's permission bits and gets the name once whole. Never over
// anything that has the name already (a dangling link included): `exists`
// then, and the EXE is not even read. Signals are not held: one that ends
// the run leaves no part of the copy behind.
common::NewFile::Commit backUp(File& exe, const common::FileInfo& id, const std::string& path) {
  if (nameTaken(path)) return common::NewFile::Commit::exists;
  common::NewFile copy(path);
  std::vector<std::uint8_t> chunk(COPY_CHUNK);
  for (std::uint64_t at = 0; copy.ok() && at < id.size; at += chunk.size()) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), id.size - at));
    if (exe.readAt(chunk.data(), want, at) != want) return common::NewFile::Commit::failed;
    copy.append(chunk.data(), want);
  }
  return copy.commit(true, id.permissions);
}

// The dry run's lines, one per stub and a summary, once every check has
// passed: what each stub jumps to now and would jump to.
Outcome showChanges(std::ostream& out, const std::string& name, const StubPlan& plan,
                    const std::vector<JumpEntry>& entries, const std::vector<std::uint8_t>& now,
                    const std::vector<std::uint8_t>& patched) {
  std::uint64_t changes = 0;
  Line line;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const Stub before = readStub(&now[k * SLOT_SIZE]);
    line.clear()
        .text("Slot 0x")
        .hex(entries[k].slot)
        .text(" at exe offset 0x")
        .hex(plan.start + k * SLOT_SIZE + TARGET_OFFSET_AT)
        .text(": jump location ");
    // The whole stub is compared: its opcode is checked, both words can differ.
    if (std::memcmp(&before, &patched[k * SLOT_SIZE], SLOT_SIZE) == 0) {
      line.hex(plan.segment).chr(':').hex(entries[k].offset).text(" unchanged");
    } else {
      ++changes;
      line.hex(before.target_segment.value())
          .chr(':')
          .hex(before.target_offset.value())
          .text(" -> ")
          .hex(plan.segment)
          .chr(':')
          .hex(entries[k].offset);
    }
    if (!line.emit(out)) return Failure{Kind::output_lost};
  }
  const bool written = line.clear()
                           .text("Dry run: ")
                           .dec(changes)
                           .text(" of ")
                           .dec(std::uint64_t{entries.size()})
                           .text(" stubs would change; ")
                           .text(name)
                           .text(" not written")
                           .emit(out);
  return written ? ok() : Failure{Kind::output_lost};
}

}  // namespace

Outcome patchExe(std::ostream& out, const std::string& name, const StubPlan& plan,
                 const std::vector<JumpEntry>& entries, const ActionOptions& options) {
  Line line;
  line.text(options.dry_run ? "Dry run on file " : "Patching file ")
      .text(name)
      .text(" at offset 0x")
      .hex(plan.start)
      .text(", table len = 0x")
      .hex(plan.table_length)
      .text(" - end at 0x")
      .hex(plan.end);
  if (!line.emit(out)) return Failure{Kind::output_lost};

  auto checked = openChecked(out, name, plan, options.dry_run);
  if (auto* failure = std::get_if<Failure>(&checked)) return *failure;
  Target& target = std::get<Target>(checked);

  std::vector<std::uint8_t> patched = target.table;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    Stub stub = readStub(&patched[k * SLOT_SIZE]);
    stub.target_offset = common::Le16::of(entries[k].offset);
    stub.target_segment = common::Le16::of(plan.segment);
    writeStub(&patched[k * SLOT_SIZE], stub);
  }
  // The journal's file is made now, nameless, so that a directory that cannot
  // take it fails the run before anything changes; a dry run makes it too,
  // and drops it.
  common::NewFile journal(target.journal);
  if (!journal.ok()) return Failure{Kind::journal_write, name};
  const std::string backup = name + std::string(BACKUP_SUFFIX);
  if (options.dry_run) {
    // The backup's directory is tried the same way, where a real run would
    // write one.
    if (options.backup && !nameTaken(backup) && !common::NewFile(backup).ok()) {
      return Failure{Kind::backup_write, backup};
    }
    return showChanges(out, name, plan, entries, target.table, patched);
  }
  // The journal's bytes go to its nameless file before the backup is made: a
  // disk too full for both fails the run before anything has a new name.
  const auto bytes = encodeJournal(
      Journal{target.id.device, target.id.inode, target.id.size, plan.start, name, target.table});
  if (!journal.append(bytes.data(), bytes.size())) return Failure{Kind::journal_write, name};
  if (options.backup) {
    line.clear();
    switch (backUp(target.exe, target.id, backup)) {
      case common::NewFile::Commit::done:
        line.text("Backup written to ").text(backup);
        break;
      case common::NewFile::Commit::exists:
        line.text("Backup ").text(backup).text(" already exists, kept as it is");
        break;
      case common::NewFile::Commit::failed:
        return Failure{Kind::backup_write, backup};
    }
    if (!line.emit(out)) return Failure{Kind::output_lost};
  }

  // The slot lines come before the write: a run that cannot print them, or
  // dies while printing, has not touched the EXE.
  // One for each of up to 65535 stubs, each filled in place.
  std::uint64_t at = plan.start + TARGET_OFFSET_AT;
  for (const JumpEntry& e : entries) {
    line.clear().fill(PATCH_LINE_MOST, [&](char* p) {
      p = Line::putHex(Line::putText(p, "Patching slot 0x"), e.slot, 0);
      p = Line::putHex(Line::putText(p, " jump location of "), plan.segment, 0);
      p = Line::putHex(Line::putText(p, ":"), e.offset, 0);
      return Line::putHex(Line::putText(p, " at exe offset 0x"), at, 0);
    });
    if (!line.emit(out)) return Failure{Kind::output_lost};
    at += SLOT_SIZE;
  }
  return writeTable(target, journal, name, plan, patched);
}

}  // namespace farlink

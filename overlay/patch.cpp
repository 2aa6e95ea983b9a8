#include "patch.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file.h"
#include "journal.h"
#include "json.h"
#include "line.h"
#include "signals.h"
#include "stub.h"
#include "whole_file.h"

namespace farlink {

namespace {

using common::File;
using common::Line;

// What a patch with a backup does about it: write one, or keep the file
// that has its name already.
enum class Backup { write, keep };

// The backup's name judged by the one rule of what the run trusts
// (common::judgeFound): where nothing has it a backup is written, a trusted
// file is kept as the backup, and anything else, which `mv game.exe.orig
// game.exe` would install or which leaves the patch with no backup at all,
// fails the run.
Result<Backup> judgeBackup(const std::string& path, const common::FileInfo& exe) {
  switch (common::judgeFound(path, exe.owner).kind) {
    case common::Found::Kind::nothing:
      return Backup::write;
    case common::Found::Kind::trusted:
      return Backup::keep;
    case common::Found::Kind::untrusted:
      break;
  }
  return Failure::backupUntrusted(path);
}

// The EXE opened, locked and checked, and its stub table as it stands.
struct Target {
  File exe;
  // A second descriptor on the EXE, holding its lock as well, made before
  // anything is written: the undo's way in when the first one's close fails.
  File spare;
  common::FileInfo id{};
  std::string journal;  // the journal's path
  std::vector<std::uint8_t> table;
  std::optional<Backup> backup;  // with --backup
};

// Every check made before the EXE may change, in this order: by name, that
// it exists, is a regular file and is long enough; the open for reading and
// writing, the lock (taken without waiting), the spare descriptor, the same
// checks again on the open file; with a `backup` to make, what has its name;
// a journal left by an interrupted patch (put back, or refused); the read of
// the whole stub table, and every stub's opcode.
Result<Target> openChecked(common::Output& out, const std::string& name, const StubPlan& plan,
                           const std::optional<std::string>& backup, bool dry_run) {
  const auto named = common::pathInfo(name);
  if (!named) return Failure::exeMissing(name);
  if (!named->regular) return Failure::exeOpen(name);
  if (named->size < plan.end) return Failure::exeTooSmall(named->size, plan.end);
  Target t{File::open(name, File::Mode::read_write), {}, {}, {}, {}, {}};
  if (!t.exe.isOpen()) return Failure::exeOpen(name);
  switch (t.exe.tryLock()) {
    case File::Lock::taken:
      break;
    case File::Lock::held_elsewhere:
      return Failure::exeLocked(name);
    case File::Lock::failed:
      return Failure::exeOpen(name);
  }
  t.spare = t.exe.duplicate();
  const auto now = t.exe.info();
  if (!t.spare.isOpen() || !now || !now->regular) return Failure::exeOpen(name);
  if (now->size < plan.end) return Failure::exeTooSmall(now->size, plan.end);
  t.id = *now;
  if (backup) {
    auto judged = judgeBackup(*backup, t.id);
    if (!judged.ok()) return judged.failure();
    t.backup = *judged;
  }
  t.journal = journalPath(name, t.id);
  if (auto rolled = rollBack(out, t.exe, t.id, t.journal, name, dry_run); !rolled.ok()) {
    return rolled.failure();
  }

  t.table.resize(plan.table_length);
  if (t.exe.readAt(t.table.data(), t.table.size(), plan.start) != t.table.size()) {
    return Failure::exeRead(name);
  }
  for (std::size_t at = 0; at < t.table.size(); at += SLOT_SIZE) {
    if (t.table[at] != JMP_FAR) return Failure::badOpcode(t.table[at], plan.start + at);
  }
  return t;
}

// The suffix of the backup's name.
constexpr std::string_view BACKUP_SUFFIX = ".orig";
// The backup is copied in pieces of this size.
constexpr std::size_t COPY_CHUNK = 64 * 1024;
// The longest "Patching slot" line: its four texts and four hex numbers.
constexpr std::size_t PATCH_LINE_MOST =
    Line::roomFor(4, "Patching slot 0x", " jump location of ", ":", " at exe offset 0x");

// The backup's mode: the EXE's permission bits, but never a set-user-ID,
// set-group-ID or sticky bit (root's copy of another user's set-user-ID EXE
// would run as root), nor a group or other write bit (the backup is the way
// back, which others must not change, and judgeBackup() would refuse it).
constexpr unsigned BACKUP_MODE_BITS = 0755;

// Saves the whole of the (locked) EXE as `path`, through a new file that
// gets the EXE's group and mode (as BACKUP_MODE_BITS lets it) and the name
// once whole. Never over anything that has the name: what has it is judged
// by judgeBackup(), before the EXE is even read and again if a file took the
// name meanwhile. Signals are not held: one that ends the run leaves no part
// of the copy behind.
Result<Backup> backUp(File& exe, const common::FileInfo& id, const std::string& path) {
  auto judged = judgeBackup(path, id);
  if (!judged.ok() || *judged == Backup::keep) return judged;
  common::WholeFile copy(path);
  std::vector<std::uint8_t> chunk(COPY_CHUNK);
  for (std::uint64_t at = 0; at < id.size; at += chunk.size()) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), id.size - at));
    if (exe.readAt(chunk.data(), want, at) != want || !copy.append(chunk.data(), want)) {
      return Failure::backupWrite(path);
    }
  }
  switch (copy.commit(true, common::FinalMode{id.permissions & BACKUP_MODE_BITS, id.group})) {
    case common::WholeFile::Commit::done:
      return Backup::write;
    case common::WholeFile::Commit::exists:
      if (auto now = judgeBackup(path, id); !now.ok() || *now == Backup::keep) return now;
      break;
    case common::WholeFile::Commit::failed:
      break;
  }
  return Failure::backupWrite(path);
}

// The backup's line, before the slot lines: what the run did, or in a dry
// run what it would do.
Line& backupLine(Line& line, Backup backup, const std::string& path, bool dry_run) {
  line.clear();
  if (backup == Backup::write) {
    return line.text(dry_run ? "Backup would be written to " : "Backup written to ").shown(path);
  }
  return line.text("Backup ").shown(path).text(dry_run ? " already exists, would be kept as it is"
                                                       : " already exists, kept as it is");
}

constexpr std::string_view PATCH_KEYS[] = {"exe",         "exe_offset", "start",   "length",
                                           "end",         "segment",    "dry_run", "backup",
                                           "rolled_back", "slots",      "written"};
constexpr std::string_view SLOT_KEYS[] = {"slot", "stub_at", "before", "after", "changed"};
constexpr std::string_view TARGET_KEYS[] = {"segment", "offset"};

// A far jump's target in the document.
void targetJson(common::Json& json, std::string_view key, std::uint16_t segment,
                std::uint16_t offset) {
  json.field(key);
  json.beginObject(TARGET_KEYS);
  json.field("segment").number(segment);
  json.field("offset").number(offset);
  json.endObject();
}

// The document's "slots": each stub as it is and as the patch makes it.
void slotsJson(common::Json& json, const StubPlan& plan, const std::vector<JumpEntry>& entries,
               const std::vector<std::uint8_t>& now, const std::vector<std::uint8_t>& patched) {
  json.field("slots");
  json.beginArray();
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const Stub before = readStub(&now[k * SLOT_SIZE]);
    json.beginObject(SLOT_KEYS);
    json.field("slot").number(entries[k].slot);
    json.field("stub_at").number(plan.start + k * SLOT_SIZE);
    targetJson(json, "before", before.target_segment.value(), before.target_offset.value());
    targetJson(json, "after", plan.segment, entries[k].offset);
    json.field("changed").boolean(std::memcmp(&before, &patched[k * SLOT_SIZE], SLOT_SIZE) != 0);
    json.endObject();
  }
  json.endArray();
}

// Whether the file-size limit lets the stub table be written: a write at or
// past the limit fails.
bool tableWithinLimit(const StubPlan& plan) {
  const auto limit = common::fileSizeLimit();
  return plan.table_length == 0 || !limit || plan.end <= *limit;
}

// The dry run's lines, one per stub and a summary, once every check has
// passed: what each stub jumps to now and would jump to.
Outcome showChanges(common::Output& out, const std::string& name, const StubPlan& plan,
                    const std::vector<JumpEntry>& entries, const std::vector<std::uint8_t>& now,
                    const std::vector<std::uint8_t>& patched) {
  if (out.json()) {
    slotsJson(out.document(), plan, entries, now, patched);
    out.document().field("written").boolean(false);
    out.document().endObject();
    return ok();
  }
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
    if (!out.emit(line)) return Failure::outputLost();
  }
  return printed(out.emit(line.clear()
                              .text("Dry run: ")
                              .dec(changes)
                              .text(" of ")
                              .dec(entries.size())
                              .text(" stubs would change; ")
                              .shown(name)
                              .text(" not written")));
}

}  // namespace

Outcome patchExe(common::Output& out, const std::string& name, const StubPlan& plan,
                 const std::vector<JumpEntry>& entries, const ActionOptions& options) {
  Line line;
  if (out.json()) {
    common::Json& json = out.document();
    json.field("patch");
    json.beginObject(PATCH_KEYS);
    json.field("exe").text(name);
    json.field("exe_offset").hexNumber(plan.exe_offset);
    json.field("start").hexNumber(plan.start);
    json.field("length").number(plan.table_length);
    json.field("end").hexNumber(plan.end);
    json.field("segment").number(plan.segment);
    json.field("dry_run").boolean(options.dry_run);
    json.setAhead("rolled_back", false);
  } else {
    line.text(options.dry_run ? "Dry run on file " : "Patching file ")
        .shown(name)
        .text(" at offset 0x")
        .hex(plan.start)
        .text(", table len = 0x")
        .hex(plan.table_length)
        .text(" - end at 0x")
        .hex(plan.end);
    if (!out.emit(line)) return Failure::outputLost();
  }

  const std::string backup = name + std::string(BACKUP_SUFFIX);
  auto checked = openChecked(out, name, plan, options.backup ? std::optional(backup) : std::nullopt,
                             options.dry_run);
  if (!checked.ok()) return checked.failure();
  Target& target = *checked;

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
  JournalWrite journal(target.journal);
  if (!journal.ok()) return Failure::journalWrite(name);
  if (options.dry_run) {
    // The room the real run's journal and backup take at once, held at
    // once, then dropped: a disk too full, or a file-size limit, fails the
    // dry run with the real run's line.
    if (!journal.reserve(journalSize(name.size(), target.table.size()))) {
      return Failure::journalWrite(name);
    }
    if (target.backup == Backup::write) {
      common::WholeFile trial(backup);
      if (!trial.ok() || !trial.reserve(target.id.size)) return Failure::backupWrite(backup);
    }
    if (target.backup) {
      if (out.json()) {
        out.document().field("backup").plain(*target.backup == Backup::write ? "checked" : "kept");
      } else if (!out.emit(backupLine(line, *target.backup, backup, true))) {
        return Failure::outputLost();
      }
    }
    if (!tableWithinLimit(plan)) return Failure::exeWrite(name);
    return showChanges(out, name, plan, entries, target.table, patched);
  }
  if (!out.beforeFileWrite()) return Failure::outputLost();
  // The journal's bytes go to its nameless file before the backup is made: a
  // disk too full for both fails the run before anything has a new name.
  if (!journal.fill(Journal{target.id.device, target.id.inode, target.id.size, plan.start, name,
                            target.table, patched})) {
    return Failure::journalWrite(name);
  }
  if (options.backup) {
    auto backed_up = backUp(target.exe, target.id, backup);
    if (!backed_up.ok()) return backed_up.failure();
    if (out.json()) {
      out.document().field("backup").plain(*backed_up == Backup::write ? "written" : "kept");
    } else if (!out.emit(backupLine(line, *backed_up, backup, false))) {
      return Failure::outputLost();
    }
  }
  if (!tableWithinLimit(plan)) return Failure::exeWrite(name);

  // The slot lines come before the write: a run that cannot print them, or
  // dies while printing, has not touched the EXE.
  if (out.json()) {
    slotsJson(out.document(), plan, entries, target.table, patched);
    if (!out.beforeFileWrite()) return Failure::outputLost();
    auto written =
        journal.writeTable(target.exe, target.spare, name, plan.start, target.table, patched);
    if (!written.ok()) return written;
    out.document().field("written").boolean(true);
    out.document().endObject();
    return ok();
  }
  // One for each of up to 65535 stubs, each filled in place.
  std::uint64_t at = plan.start + TARGET_OFFSET_AT;
  for (const JumpEntry& e : entries) {
    line.clear().fill(PATCH_LINE_MOST, [&](char* p) {
      p = Line::putHex(Line::putText(p, "Patching slot 0x"), e.slot, 0);
      p = Line::putHex(Line::putText(p, " jump location of "), plan.segment, 0);
      p = Line::putHex(Line::putText(p, ":"), e.offset, 0);
      return Line::putHex(Line::putText(p, " at exe offset 0x"), at, 0);
    });
    if (!out.emit(line)) return Failure::outputLost();
    at += SLOT_SIZE;
  }
  return journal.writeTable(target.exe, target.spare, name, plan.start, target.table, patched);
}

}  // namespace farlink

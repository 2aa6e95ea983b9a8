#include "patch.h"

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

// The backup's name judged by the one rule of what the run trusts
// (common::judgeFound): where nothing has it a backup is written, a trusted
// file is kept as the backup, and anything else, which `mv game.exe.orig
// game.exe` would install or which leaves the patch with no backup at all,
// fails the run.
Result<Backup> judgeBackup(const std::string& path, const File& exe) {
  switch (common::judgeFound(path, exe).kind) {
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
Result<Target> openChecked(PatchPrinter& printer, const std::string& name, const StubPlan& plan,
                           const std::optional<std::string>& backup, bool dry_run) {
  // A name the platform keeps for a device, or would take for another
  // file's, is none the run can open as given.
  if (common::refusedName(name)) return Failure::exeOpen(name);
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
    auto judged = judgeBackup(*backup, t.exe);
    if (!judged.ok()) return judged.failure();
    t.backup = *judged;
  }
  t.journal = journalPath(name, t.id);
  const auto rolled = rollBack(printer, t.exe, t.id, t.journal, name, dry_run);
  if (!rolled.ok()) return rolled.failure();
  if (*rolled != Rollback::none) {
    // The document tells of a rollback whose journal was kept, as the line
    // of a whole one.
    const bool kept = *rolled == Rollback::journal_kept;
    if (!printer.rolledBack(name, kept)) return Failure::outputLost();
    if (kept) return rollbackJournalKept(name, t.journal);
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

// Saves the whole of the (locked) EXE as `path`, through a new file that
// gets the permissions of a backup of the EXE (common::FinalPermissions::
// backupOf, which judgeBackup() trusts) and the name once whole. Never over anything that has the
// name: what has it is judged by judgeBackup(), before the EXE is even read and again if a file
// took the name meanwhile. Signals are not held: one that ends the run leaves no part of the copy
// behind.
Result<Backup> backUp(File& exe, const common::FileInfo& id, const std::string& path) {
  auto judged = judgeBackup(path, exe);
  if (!judged.ok() || *judged == Backup::keep) return judged;
  const auto permissions = common::FinalPermissions::backupOf(exe);
  if (!permissions) return Failure::backupWrite(path);
  common::WholeFile copy(path, OWN_NAME_PREFIX);
  std::vector<std::uint8_t> chunk(COPY_CHUNK);
  for (std::uint64_t at = 0; at < id.size; at += chunk.size()) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), id.size - at));
    if (exe.readAt(chunk.data(), want, at) != want || !copy.append(chunk.data(), want)) {
      return Failure::backupWrite(path);
    }
  }
  switch (copy.commit(true, *permissions)) {
    case common::WholeFile::Commit::done:
      return Backup::write;
    case common::WholeFile::Commit::exists:
      if (auto now = judgeBackup(path, exe); !now.ok() || *now == Backup::keep) return now;
      break;
    case common::WholeFile::Commit::failed:
      break;
  }
  return Failure::backupWrite(path);
}

// Whether the file-size limit lets the stub table be written: a write at or
// past the limit fails.
bool tableWithinLimit(const StubPlan& plan) {
  const auto limit = common::fileSizeLimit();
  return plan.table_length == 0 || !limit || plan.end <= *limit;
}

// Tells `printer` each stub as it is (`now`) and as the patch makes it
// (`patched`), between the slots' begin and end; returns how many change.
Result<std::uint64_t> tellSlots(PatchPrinter& printer, const StubPlan& plan,
                                const std::vector<JumpEntry>& entries,
                                const std::vector<std::uint8_t>& now,
                                const std::vector<std::uint8_t>& patched) {
  if (!printer.slotsBegin()) return Failure::outputLost();
  std::uint64_t changes = 0;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const SlotPatch slot{entries[k].slot, plan.start + k * SLOT_SIZE, readStub(&now[k * SLOT_SIZE]),
                         plan.segment, entries[k].offset,
                         // The whole stub is compared: its opcode is checked, both words can
                         // differ.
                         std::memcmp(&now[k * SLOT_SIZE], &patched[k * SLOT_SIZE], SLOT_SIZE) != 0};
    changes += slot.changed ? 1 : 0;
    if (!printer.slot(slot)) return Failure::outputLost();
  }
  return changes;
}

// The stub table with every entry's stub jumping where the patch makes it.
std::vector<std::uint8_t> patchedTable(const std::vector<std::uint8_t>& table, const StubPlan& plan,
                                       const std::vector<JumpEntry>& entries) {
  std::vector<std::uint8_t> patched = table;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    Stub stub = readStub(&patched[k * SLOT_SIZE]);
    stub.target_offset = common::Le16::of(entries[k].offset);
    stub.target_segment = common::Le16::of(plan.segment);
    writeStub(&patched[k * SLOT_SIZE], stub);
  }
  return patched;
}

// The dry run, once every check of the EXE has passed: the real run's room
// held and dropped, then what each stub jumps to now and would jump to.
Outcome dryRun(PatchPrinter& printer, JournalWrite& journal, const std::string& name,
               const std::string& backup, const Target& target, const StubPlan& plan,
               const std::vector<JumpEntry>& entries, const std::vector<std::uint8_t>& patched) {
  // The room the real run's journal and backup take at once, held at
  // once, then dropped: a disk too full, or a file-size limit, fails the
  // dry run with the real run's line.
  if (!journal.reserve(journalSize(name.size(), target.table.size()))) {
    return Failure::journalWrite(name);
  }
  if (target.backup == Backup::write) {
    common::WholeFile trial(backup, OWN_NAME_PREFIX);
    if (!trial.ok() || !trial.reserve(target.id.size)) return Failure::backupWrite(backup);
  }
  if (target.backup && !printer.backup(*target.backup, backup)) return Failure::outputLost();
  if (!tableWithinLimit(plan)) return Failure::exeWrite(name);
  const auto changes = tellSlots(printer, plan, entries, target.table, patched);
  if (!changes.ok()) return changes.failure();
  return printed(printer.dryRunEnd(*changes, entries.size(), name));
}

// The real run, once every check of the EXE has passed: the journal filled,
// the backup made, the slots told, then the table written.
Outcome realRun(PatchPrinter& printer, JournalWrite& journal, const std::string& name,
                const std::string& backup, Target& target, const StubPlan& plan,
                const std::vector<JumpEntry>& entries, const std::vector<std::uint8_t>& patched,
                bool backup_wanted) {
  if (!printer.beforeFileWrite()) return Failure::outputLost();
  // The journal's bytes go to its nameless file before the backup is made: a
  // disk too full for both fails the run before anything has a new name.
  if (!journal.fill(Journal{target.id.device, target.id.inode, target.id.size, plan.start, name,
                            target.table, patched})) {
    return Failure::journalWrite(name);
  }
  if (backup_wanted) {
    auto backed_up = backUp(target.exe, target.id, backup);
    if (!backed_up.ok()) return backed_up.failure();
    if (!printer.backup(*backed_up, backup)) return Failure::outputLost();
  }
  if (!tableWithinLimit(plan)) return Failure::exeWrite(name);
  // The slots are told before the write: a run that cannot print them, or
  // dies while printing, has not touched the EXE.
  const auto changes = tellSlots(printer, plan, entries, target.table, patched);
  if (!changes.ok()) return changes.failure();
  if (!printer.slotsEnd() || !printer.beforeFileWrite()) return Failure::outputLost();
  auto written =
      journal.writeTable(target.exe, target.spare, name, plan.start, target.table, patched);
  if (!written.ok()) return written;
  return printed(printer.written());
}

}  // namespace

Outcome patchExe(PatchPrinter& printer, const std::string& name, const StubPlan& plan,
                 const std::vector<JumpEntry>& entries, const ActionOptions& options) {
  if (!printer.begin(name, plan, options.dry_run)) return Failure::outputLost();
  const std::string backup = name + std::string(BACKUP_SUFFIX);
  auto checked = openChecked(
      printer, name, plan, options.backup ? std::optional(backup) : std::nullopt, options.dry_run);
  if (!checked.ok()) return checked.failure();
  Target& target = *checked;
  const std::vector<std::uint8_t> patched = patchedTable(target.table, plan, entries);
  // The journal's file is made now, nameless, so that a directory that cannot
  // take it fails the run before anything changes; a dry run makes it too,
  // and drops it.
  JournalWrite journal(target.journal);
  if (!journal.ok()) return Failure::journalWrite(name);
  if (options.dry_run)
    return dryRun(printer, journal, name, backup, target, plan, entries, patched);
  return realRun(printer, journal, name, backup, target, plan, entries, patched, options.backup);
}

}  // namespace farlink

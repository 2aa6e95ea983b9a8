#include "patch.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "file.h"
#include "line.h"
#include "new_file.h"
#include "signals.h"
#include "stub.h"

namespace farlink {

namespace {

using common::File;
using Kind = Failure::Kind;

// The EXE opened, locked and checked, and its stub table as it stands.
struct Target {
  File exe;
  std::vector<std::uint8_t> table;
};

// Every check made before the EXE may change, in this order: its size by
// name, the open for reading and writing, the lock (another run on the same
// EXE is waited for), its size again on the open file (it may have shrunk
// while we waited), the read of the whole stub table, and every stub's
// opcode.
std::variant<Target, Failure> openChecked(const std::string& name, const StubPlan& plan) {
  const std::int64_t size = common::fileSize(name);
  if (size < 0) return Failure{Kind::exe_missing, name};
  if (static_cast<std::uint64_t>(size) < plan.end) {
    return Failure{Kind::exe_too_small, {}, static_cast<std::uint64_t>(size), plan.end};
  }
  Target t{File::open(name, File::Mode::read_write), {}};
  if (!t.exe.isOpen() || !t.exe.lock()) return Failure{Kind::exe_open, name};
  const auto now = t.exe.size();
  if (!now) return Failure{Kind::exe_open, name};
  if (*now < plan.end) return Failure{Kind::exe_too_small, {}, *now, plan.end};

  t.table.resize(plan.table_length);
  if (t.exe.readAt(t.table.data(), t.table.size(), plan.start) != t.table.size()) {
    return Failure{Kind::exe_read, name};
  }
  for (std::size_t at = 0; at < t.table.size(); at += SLOT_SIZE) {
    if (t.table[at] != JMP_FAR) return Failure{Kind::bad_opcode, {}, t.table[at], plan.start + at};
  }
  return t;
}

// Writes `patched` over the stub table, flushes it to disk and closes the
// EXE. Whatever fails on the way, the bytes already written are put back
// from `original` before the failure is returned, so that the EXE ends as it
// was. The signals that end a process wait until the EXE is whole again.
Outcome writeTable(Target& t, const std::string& name, const StubPlan& plan,
                   const std::vector<std::uint8_t>& patched) {
  const std::vector<std::uint8_t>& original = t.table;
  const std::size_t n = patched.size();
  const common::SignalHold hold;
  const std::size_t written = t.exe.writeAt(patched.data(), n, plan.start);
  if (written != n || !t.exe.sync()) {
    // After a failed flush nothing tells what reached the disk: put back all.
    t.exe.writeAt(original.data(), written, plan.start);
    t.exe.sync();
    t.exe.close();
    return Failure{Kind::exe_write, name};
  }
  // The close can still report an error (on a network file system, say). A
  // second descriptor, holding the lock as well, stays open to undo the
  // patch through when it does.
  File spare = t.exe.duplicate();
  if (!t.exe.close()) {
    spare.writeAt(original.data(), n, plan.start);
    spare.sync();
    return Failure{Kind::exe_write, name};
  }
  return std::nullopt;
}

// The suffix of the backup's name.
constexpr std::string_view BACKUP_SUFFIX = ".orig";
// The backup is copied in pieces of this size.
constexpr std::size_t COPY_CHUNK = 64 * 1024;

// Saves the whole of the (locked) EXE as `path`, through a new file renamed
// into place that takes the EXE's permission bits. Never over anything that
// has the name already (a dangling link included): false then, true once
// written.
std::variant<bool, Failure> backUp(File& exe, const std::string& path) {
  if (common::nameExists(path)) return false;
  const auto size = exe.size();
  const auto bits = exe.permissions();
  if (!size || !bits) return Failure{Kind::backup_write, path};
  // A signal waits until the backup is in place or its temporary file gone.
  const common::SignalHold hold;
  common::NewFile copy(path);
  std::vector<std::uint8_t> chunk(COPY_CHUNK);
  for (std::uint64_t at = 0; copy.ok() && at < *size; at += chunk.size()) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), *size - at));
    if (exe.readAt(chunk.data(), want, at) != want) return Failure{Kind::backup_write, path};
    copy.append(chunk.data(), want);
  }
  switch (copy.commit(true, *bits)) {
    case common::NewFile::Commit::done:
      return true;
    case common::NewFile::Commit::exists:
      return false;
    case common::NewFile::Commit::failed:
      break;
  }
  return Failure{Kind::backup_write, path};
}

// The dry run's lines, one per stub and a summary, once every check has
// passed: what each stub jumps to now and would jump to.
Outcome showChanges(std::ostream& out, const std::string& name, const StubPlan& plan,
                    const std::vector<JumpEntry>& entries, const std::vector<std::uint8_t>& now,
                    const std::vector<std::uint8_t>& patched) {
  std::uint64_t changes = 0;
  common::Line line;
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
  common::Line line;
  line.text(options.dry_run ? "Dry run on file " : "Patching file ")
      .text(name)
      .text(" at offset 0x")
      .hex(plan.start)
      .text(", table len = 0x")
      .hex(plan.table_length)
      .text(" - end at 0x")
      .hex(plan.end);
  if (!line.emit(out)) return Failure{Kind::output_lost};

  auto checked = openChecked(name, plan);
  if (auto* failure = std::get_if<Failure>(&checked)) return *failure;
  Target& target = std::get<Target>(checked);

  std::vector<std::uint8_t> patched = target.table;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    Stub stub = readStub(&patched[k * SLOT_SIZE]);
    stub.target_offset = common::Le16::of(entries[k].offset);
    stub.target_segment = common::Le16::of(plan.segment);
    writeStub(&patched[k * SLOT_SIZE], stub);
  }
  if (options.dry_run) return showChanges(out, name, plan, entries, target.table, patched);
  if (options.backup) {
    const std::string path = name + std::string(BACKUP_SUFFIX);
    const auto backed_up = backUp(target.exe, path);
    if (const auto* failure = std::get_if<Failure>(&backed_up)) return *failure;
    line.clear();
    if (std::get<bool>(backed_up)) {
      line.text("Backup written to ").text(path);
    } else {
      line.text("Backup ").text(path).text(" already exists, kept as it is");
    }
    if (!line.emit(out)) return Failure{Kind::output_lost};
  }

  // The slot lines come before the write: a run that cannot print them, or
  // dies while printing, has not touched the EXE.
  for (std::size_t k = 0; k < entries.size(); ++k) {
    line.clear()
        .text("Patching slot 0x")
        .hex(entries[k].slot)
        .text(" jump location of ")
        .hex(plan.segment)
        .chr(':')
        .hex(entries[k].offset)
        .text(" at exe offset 0x")
        .hex(plan.start + k * SLOT_SIZE + TARGET_OFFSET_AT);
    if (!line.emit(out)) return Failure{Kind::output_lost};
  }
  return writeTable(target, name, plan, patched);
}

}  // namespace farlink

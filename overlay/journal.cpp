#include "journal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "json.h"
#include "line.h"
#include "signals.h"
#include "stub.h"

namespace farlink {

namespace {

// The longest name of one directory entry on Linux.
constexpr std::size_t MAX_NAME_BYTES = 255;
// The longest stub table: a stub for each of 65535 slots.
constexpr std::size_t MAX_TABLE_BYTES = std::size_t{0xffff} * SLOT_SIZE;

// The zlib CRC-32 a byte at a time is one table; eight tables take eight
// bytes at a time (slicing by eight), for the journal's two tables of up to
// 320 KiB each.
constexpr std::array<std::array<std::uint32_t, 256>, 8> crcTables() {
  std::array<std::array<std::uint32_t, 256>, 8> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xff];
  }
  return t;
}
constexpr auto CRC_TABLES = crcTables();

}  // namespace

std::uint32_t crc32(const std::uint8_t* bytes, std::size_t n) {
  const auto& t = CRC_TABLES;
  std::uint32_t c = 0xffffffffu;
  for (; n >= 8; n -= 8, bytes += 8) {
    const std::uint32_t lo = c ^ (std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                  std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24);
    c = t[7][lo & 0xff] ^ t[6][(lo >> 8) & 0xff] ^ t[5][(lo >> 16) & 0xff] ^ t[4][lo >> 24] ^
        t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
  }
  for (; n > 0; --n) c = t[0][(c ^ *bytes++) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

std::size_t journalSize(std::size_t name_length, std::size_t table_length) {
  return sizeof(JournalHeader) + name_length + 2 * table_length + JOURNAL_CHECKSUM_BYTES;
}

std::size_t maxJournalBytes() {
  return journalSize(MAX_NAME_BYTES, MAX_TABLE_BYTES);
}

std::string journalPath(const std::string& exe, const common::FileInfo& id) {
  common::Line leaf;
  leaf.text(OWN_NAME_PREFIX).hex(id.device, 16).chr('-').hex(id.inode, 16).text(".jnl");
  return common::beside(exe, leaf.view());
}

std::vector<std::uint8_t> encodeJournal(const Journal& j) {
  const std::vector<std::uint8_t> none;
  const std::vector<std::uint8_t>& patched = j.patched ? *j.patched : none;
  JournalHeader h{};
  std::memcpy(h.magic, JOURNAL_MAGIC, sizeof h.magic);
  h.device.set(j.device);
  h.inode.set(j.inode);
  h.exe_size.set(j.exe_size);
  h.table_offset.set(j.table_offset);
  h.table_length.set(static_cast<std::uint32_t>(j.original.size()));
  h.name_length.set(static_cast<std::uint16_t>(j.name.size()));
  std::vector<std::uint8_t> bytes(journalSize(j.name.size(), j.original.size()));
  std::uint8_t* p = bytes.data();
  std::memcpy(p, &h, sizeof h);
  p += sizeof h;
  // An empty vector may have no data at all, which memcpy must not be given.
  const auto put = [&p](const void* from, std::size_t n) {
    if (n != 0) std::memcpy(p, from, n);
    p += n;
  };
  put(j.name.data(), j.name.size());
  put(j.original.data(), j.original.size());
  // Never more of `patched` than it holds: a journal made without one (or
  // with a shorter one) has zeros there, which no rollback takes for a table.
  const std::size_t patched_bytes = std::min(patched.size(), j.original.size());
  put(patched.data(), patched_bytes);
  p += j.original.size() - patched_bytes;
  common::Le32 crc{};
  crc.set(crc32(bytes.data(), bytes.size() - JOURNAL_CHECKSUM_BYTES));
  put(crc.bytes, JOURNAL_CHECKSUM_BYTES);
  return bytes;
}

std::optional<Journal> decodeJournal(const std::uint8_t* bytes, std::size_t size) {
  JournalHeader h;
  if (size < sizeof h + JOURNAL_CHECKSUM_BYTES) return std::nullopt;
  std::memcpy(&h, bytes, sizeof h);
  const bool current = std::memcmp(h.magic, JOURNAL_MAGIC, sizeof h.magic) == 0;
  if (!current && std::memcmp(h.magic, JOURNAL_MAGIC_1, sizeof h.magic) != 0) return std::nullopt;
  const std::uint64_t name_length = h.name_length.value();
  const std::uint64_t table_length = h.table_length.value();
  const std::uint64_t tables = current ? 2 * table_length : table_length;
  if (size != sizeof h + name_length + tables + JOURNAL_CHECKSUM_BYTES) return std::nullopt;
  common::Le32 crc;
  std::memcpy(crc.bytes, bytes + size - JOURNAL_CHECKSUM_BYTES, JOURNAL_CHECKSUM_BYTES);
  if (crc.value() != crc32(bytes, size - JOURNAL_CHECKSUM_BYTES)) return std::nullopt;
  const std::uint8_t* name = bytes + sizeof h;
  const std::uint8_t* original = name + name_length;
  const std::uint8_t* patched = original + table_length;
  Journal j{h.device.value(),
            h.inode.value(),
            h.exe_size.value(),
            h.table_offset.value(),
            std::string(name, name + name_length),
            std::vector<std::uint8_t>(original, original + table_length),
            std::nullopt};
  if (current) j.patched.emplace(patched, patched + table_length);
  return j;
}

namespace {

using common::File;

// The journal's own name, without its directory: what the lines show.
std::string leafOf(const std::string& journal) {
  return std::string(common::splitPath(journal).name);
}

// Whether `j` is a whole journal of the EXE `id` whose table now holds
// `now`: the identity and size its own, its original table whole stubs
// within the EXE, and each byte of the table now its original or (in the
// current format) its patched byte. A journal of 1.2.0, which does not tell
// what the patch wrote, needs only every stub of the table to begin with
// 0xEA now.
bool fits(const Journal& j, const common::FileInfo& id, const std::vector<std::uint8_t>& now) {
  const std::vector<std::uint8_t>& original = j.original;
  if (j.device != id.device || j.inode != id.inode || j.exe_size != id.size) return false;
  if (original.size() % SLOT_SIZE != 0 || now.size() != original.size()) return false;
  for (std::size_t at = 0; at < original.size(); at += SLOT_SIZE) {
    if (original[at] != JMP_FAR || now[at] != JMP_FAR) return false;
  }
  if (!j.patched) return true;
  const std::vector<std::uint8_t>& patched = *j.patched;
  for (std::size_t at = 0; at < original.size(); ++at) {
    if (now[at] != original[at] && now[at] != patched[at]) return false;
  }
  return true;
}

}  // namespace

Failure rollbackJournalKept(const std::string& name, const std::string& journal) {
  return Failure::rollbackJournalKept(name, leafOf(journal));
}

Result<Rollback> rollBack(common::Printer& printer, File& exe, const common::FileInfo& id,
                          const std::string& journal, const std::string& name, bool dry_run) {
  // Only a file that its owner alone could have written, and whose owner
  // could write the EXE anyway, is read as a journal, whatever its format:
  // in a shared directory anyone can create a file with the journal's name.
  common::Found found = common::judgeFound(journal, exe);
  if (found.kind == common::Found::Kind::nothing) return Rollback::none;
  if (found.kind != common::Found::Kind::trusted) return Failure::journalNotOwn(leafOf(journal));
  const Failure mismatch = Failure::journalMismatch(leafOf(journal));
  std::optional<Journal> j;
  if (found.info.size <= maxJournalBytes()) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(found.info.size));
    if (found.file.readAt(bytes.data(), bytes.size(), 0) == bytes.size()) {
      j = decodeJournal(bytes.data(), bytes.size());
    }
  }
  if (!j || j->table_offset > id.size || j->original.size() > id.size - j->table_offset) {
    return mismatch;
  }
  std::vector<std::uint8_t> now(j->original.size());
  if (exe.readAt(now.data(), now.size(), j->table_offset) != now.size()) {
    return Failure::exeRead(name);
  }
  if (!fits(*j, id, now)) return mismatch;
  if (dry_run) return Failure::journalDryRun(name);
  if (!printer.beforeFileWrite()) return Failure::outputLost();
  {
    const common::SignalHold hold;
    if (exe.writeAt(j->original.data(), j->original.size(), j->table_offset) !=
            j->original.size() ||
        !exe.sync()) {
      return Failure::exeWriteJournalKept(name, leafOf(journal));
    }
    // Once the bytes are back the journal has done its work; were its removal
    // lost, the next run would put the same bytes back again.
    const bool removed = common::removeFile(journal) && common::syncDirectoryOf(journal);
    return removed ? Rollback::done : Rollback::journal_kept;
  }
}

namespace {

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
    (void)common::removeFile(*u->journal);
  }
}

}  // namespace

JournalWrite::JournalWrite(std::string path)
    : path_(std::move(path)), file_(path_, OWN_NAME_PREFIX) {}

bool JournalWrite::fill(const Journal& j) {
  const auto bytes = encodeJournal(j);
  return file_.append(bytes.data(), bytes.size());
}

Outcome JournalWrite::writeTable(File& exe, File& spare, const std::string& name,
                                 std::uint64_t start, const std::vector<std::uint8_t>& original,
                                 const std::vector<std::uint8_t>& patched) {
  const common::SignalHold hold;
  const auto committed = file_.commit(true);
  if (committed != common::WholeFile::Commit::done || !file_.directorySynced()) {
    if (committed == common::WholeFile::Commit::done) (void)common::removeFile(path_);
    return Failure::journalWrite(name);
  }

  // Puts the first `n` bytes of the original table back through `file` and
  // flushes them; then the journal, no longer needed, goes. Where the bytes
  // cannot be put back the journal stays, for the next run to apply, and the
  // failure says so.
  const auto putBack = [&](File& file, std::size_t n) -> Outcome {
    if (file.writeAt(original.data(), n, start) != n || !file.sync()) {
      return Failure::exeWriteJournalKept(name, leafOf(path_));
    }
    (void)common::removeFile(path_);
    // A directory that cannot be flushed now may bring the journal back
    // after a power loss; it is of the original table, which the EXE holds
    // again, so applying it changes nothing.
    (void)common::syncDirectoryOf(path_);
    return Failure::exeWrite(name);
  };

  const Undo undo{&spare, &original, start, &path_};
  const common::AbruptEndUndo on_abrupt_end(undoWrite, &undo);
  const std::size_t n = patched.size();
  const std::size_t written = exe.writeAt(patched.data(), n, start);
  // After a failed flush nothing tells what reached the disk: put back all.
  if (written != n || !exe.sync()) return putBack(exe, written);
  // The close can still report an error (on a network file system, say).
  if (!exe.close()) return putBack(spare, n);
  // Until its removal is on disk the journal could return and undo the
  // patch: where it fails, the patch is undone now instead.
  if (!common::removeFile(path_) || !common::syncDirectoryOf(path_)) return putBack(spare, n);
  return farlink::ok();
}

}  // namespace farlink

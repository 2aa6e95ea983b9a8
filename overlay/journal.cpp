#include "journal.h"

#include <array>
#include <cstring>

#include "line.h"
#include "stub.h"

namespace farlink {

namespace {

// The longest name of one directory entry on Linux.
constexpr std::size_t MAX_NAME_BYTES = 255;
// The longest stub table: a stub for each of 65535 slots.
constexpr std::size_t MAX_TABLE_BYTES = std::size_t{0xffff} * SLOT_SIZE;

constexpr std::array<std::uint32_t, 256> crcTable() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr auto CRC_TABLE = crcTable();

}  // namespace

std::uint32_t crc32(const std::uint8_t* bytes, std::size_t n) {
  std::uint32_t c = 0xffffffffu;
  for (std::size_t i = 0; i < n; ++i) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

std::size_t maxJournalBytes() {
  return sizeof(JournalHeader) + MAX_NAME_BYTES + MAX_TABLE_BYTES + JOURNAL_CHECKSUM_BYTES;
}

std::string journalPath(const std::string& exe, const common::FileInfo& id) {
  common::Line leaf;
  leaf.text(".farlink-").hex(id.device, 16).chr('-').hex(id.inode, 16).text(".jnl");
  const auto slash = exe.rfind('/');
  return (slash == std::string::npos ? std::string() : exe.substr(0, slash + 1)) +
         std::string(leaf.view());
}

std::vector<std::uint8_t> encodeJournal(const Journal& j) {
  JournalHeader h{};
  std::memcpy(h.magic, JOURNAL_MAGIC, sizeof h.magic);
  h.device.set(j.device);
  h.inode.set(j.inode);
  h.exe_size.set(j.exe_size);
  h.table_offset.set(j.table_offset);
  h.table_length.set(j.table.size());
  h.name_length.set(j.name.size());
  std::vector<std::uint8_t> bytes(sizeof h + j.name.size() + j.table.size() +
                                  JOURNAL_CHECKSUM_BYTES);
  std::uint8_t* p = bytes.data();
  std::memcpy(p, &h, sizeof h);
  std::memcpy(p + sizeof h, j.name.data(), j.name.size());
  if (!j.table.empty()) std::memcpy(p + sizeof h + j.name.size(), j.table.data(), j.table.size());
  LeWord<4> crc{};
  crc.set(crc32(p, bytes.size() - JOURNAL_CHECKSUM_BYTES));
  std::memcpy(p + bytes.size() - JOURNAL_CHECKSUM_BYTES, crc.bytes, JOURNAL_CHECKSUM_BYTES);
  return bytes;
}

std::optional<Journal> decodeJournal(const std::uint8_t* bytes, std::size_t size) {
  JournalHeader h;
  if (size < sizeof h + JOURNAL_CHECKSUM_BYTES) return std::nullopt;
  std::memcpy(&h, bytes, sizeof h);
  if (std::memcmp(h.magic, JOURNAL_MAGIC, sizeof h.magic) != 0) return std::nullopt;
  const std::uint64_t name_length = h.name_length.value();
  const std::uint64_t table_length = h.table_length.value();
  if (size != sizeof h + name_length + table_length + JOURNAL_CHECKSUM_BYTES) return std::nullopt;
  LeWord<4> crc;
  std::memcpy(crc.bytes, bytes + size - JOURNAL_CHECKSUM_BYTES, JOURNAL_CHECKSUM_BYTES);
  if (crc.value() != crc32(bytes, size - JOURNAL_CHECKSUM_BYTES)) return std::nullopt;
  const std::uint8_t* name = bytes + sizeof h;
  const std::uint8_t* table = name + name_length;
  return Journal{h.device.value(),
                 h.inode.value(),
                 h.exe_size.value(),
                 h.table_offset.value(),
                 std::string(name, name + name_length),
                 std::vector<std::uint8_t>(table, table + table_length)};
}

}  // namespace farlink

// The rollback journal of a patch: the stub table's bytes as they were before
// the patch, saved beside the EXE and flushed to disk before the table is
// written, and removed once the patched table is on disk. A run that finds
// one was interrupted (a SIGKILL, a power loss) and puts the bytes back.
//
// Its name is fixed-length, from the EXE's identity, so that it fits beside
// any EXE name and is found whatever name the EXE is reached by:
//
//   .farlink-<device, 16 hex digits>-<inode, 16 hex digits>.jnl
//
// It gets that name only once it is whole and flushed, so a journal that has
// the name is always complete. Its bytes, every word little-endian:
//
//   offset      bytes  field
//   0           8      magic "FLJRNL01"
//   8           8      device of the EXE (st_dev)
//   16          8      inode of the EXE (st_ino)
//   24          8      size of the EXE in bytes
//   32          8      table_offset: where the stub table starts in the EXE
//   40          4      table_length: its length in bytes
//   44          2      name_length: the length of the EXE's name as given
//   46          n      the EXE's name (name_length bytes, no terminator)
//   46 + n      t      the stub table's original bytes (table_length)
//   46 + n + t  4      CRC-32 (the zlib one) of every byte before it
//
// and nothing after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "file.h"

namespace farlink {

// A little-endian unsigned word of N bytes as it lies in the file.
template <std::size_t N>
struct LeWord {
  std::uint8_t bytes[N];
  constexpr std::uint64_t value() const {
    std::uint64_t v = 0;
    for (std::size_t i = N; i-- > 0;) v = v << 8 | bytes[i];
    return v;
  }
  constexpr void set(std::uint64_t v) {
    for (std::size_t i = 0; i < N; ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
};

inline constexpr char JOURNAL_MAGIC[8] = {'F', 'L', 'J', 'R', 'N', 'L', '0', '1'};

struct JournalHeader {
  char magic[8];
  LeWord<8> device;
  LeWord<8> inode;
  LeWord<8> exe_size;
  LeWord<8> table_offset;
  LeWord<4> table_length;
  LeWord<2> name_length;
};
static_assert(sizeof(JournalHeader) == 46);
static_assert(offsetof(JournalHeader, table_length) == 40);
inline constexpr std::size_t JOURNAL_CHECKSUM_BYTES = 4;

// What a journal says.
struct Journal {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t exe_size = 0;
  std::uint64_t table_offset = 0;
  std::string name;
  std::vector<std::uint8_t> table;
};

// The largest journal farlink writes: the longest name a file can have and
// the longest stub table.
std::size_t maxJournalBytes();

// The journal's name for the EXE `exe` (with the directory part of `exe`,
// which it lies beside) and the EXE's identity `id`.
std::string journalPath(const std::string& exe, const common::FileInfo& id);

// The journal's bytes, checksum included.
std::vector<std::uint8_t> encodeJournal(const Journal& j);

// Reads a journal's bytes; nullopt when they are not one whole journal (the
// magic, the lengths or the checksum wrong).
std::optional<Journal> decodeJournal(const std::uint8_t* bytes, std::size_t size);

// The zlib CRC-32 of `n` bytes.
std::uint32_t crc32(const std::uint8_t* bytes, std::size_t n);

}  // namespace farlink

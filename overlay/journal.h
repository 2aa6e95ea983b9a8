// The rollback journal of a patch, and the whole of its protocol: the stub
// table's bytes as they were before the patch and as the patch writes them,
// saved beside the EXE and flushed to disk before the table is written, and
// removed once the patched table is on disk. A run that finds one was
// interrupted (a SIGKILL, a power loss) and puts the original bytes back, but
// only where the journal could not give its owner more than they had: a file
// that common::judgeFound() trusts (this user's own or the EXE owner's, one
// link, that no one else can write), of this very EXE, whose table now
// holds, byte by byte, either the original or the patched byte, as a torn
// write leaves it.
//
// Its name is fixed-length, from the EXE's identity, so that it fits beside
// any EXE name and is found under whichever name the EXE has in the
// directory it is patched in:
//
//   .farlink-<device, 16 hex digits>-<inode, 16 hex digits>.jnl
//
// It lies beside the name the run was given, and is looked for there only: a
// patch through a hard link in another directory, or through a file
// bind-mounted over the EXE, neither sees it nor is stopped by it, and a
// later run through the first name may roll that patch back.
//
// It is made private (mode 0600; on Windows an owner-only DACL), and gets
// that name only once it is whole and flushed, so a journal that has the
// name is always complete. Its bytes, every word little-endian:
//
//   offset        bytes  field
//   0             8      magic "FLJRNL02"
//   8             8      device of the EXE (st_dev; on Windows the volume's
//                        serial number)
//   16            8      inode of the EXE (st_ino; on Windows its file index,
//                        a 128-bit one's halves folded by XOR)
//   24            8      size of the EXE in bytes
//   32            8      table_offset: where the stub table starts in the EXE
//   40            4      table_length: its length in bytes
//   44            2      name_length: the length of the EXE's name as given
//   46            n      the EXE's name (name_length bytes, no terminator); for
//                        people only: any name of the EXE in the same
//                        directory rolls back
//   46 + n        t      the stub table's original bytes (table_length)
//   46 + n + t    t      the stub table as the patch writes it
//   46 + n + 2t   4      CRC-32 (the zlib one) of every byte before it
//
// and nothing after. Journals of 1.2.0 ("FLJRNL01") are the same without the
// patched table, and are still rolled back, where every stub of the table
// still begins with 0xEA. They are trusted as the current ones are: 1.2.0
// made them 0666 less the umask, and one that its group or others can write
// is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"
#include "file.h"
#include "le16.h"
#include "output.h"
#include "printer.h"
#include "whole_file.h"

namespace farlink {

// How every name that farlink makes of its own begins: the journal's, and
// the temporary names of the files it writes whole. A leading dot keeps
// them out of a plain listing.
inline constexpr std::string_view OWN_NAME_PREFIX = ".farlink-";

inline constexpr char JOURNAL_MAGIC[8] = {'F', 'L', 'J', 'R', 'N', 'L', '0', '2'};
// 1.2.0's journals, which hold no patched table.
inline constexpr char JOURNAL_MAGIC_1[8] = {'F', 'L', 'J', 'R', 'N', 'L', '0', '1'};

struct JournalHeader {
  char magic[8];
  common::Le64 device;
  common::Le64 inode;
  common::Le64 exe_size;
  common::Le64 table_offset;
  common::Le32 table_length;
  common::Le16 name_length;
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
  std::vector<std::uint8_t> original;
  // The table as the patch writes it; nullopt in a journal of 1.2.0.
  std::optional<std::vector<std::uint8_t>> patched;
};

// The size of a journal for a name of `name_length` bytes and a table of
// `table_length`.
std::size_t journalSize(std::size_t name_length, std::size_t table_length);

// The largest journal farlink reads: the longest name a file can have and
// the longest stub table.
std::size_t maxJournalBytes();

// The journal's name for the EXE `exe` (with the directory part of `exe`,
// which it lies beside) and the EXE's identity `id`.
std::string journalPath(const std::string& exe, const common::FileInfo& id);

// The journal's bytes, checksum included, in the current format (a journal
// whose `patched` is set).
std::vector<std::uint8_t> encodeJournal(const Journal& j);

// Reads a journal's bytes, of either format; nullopt when they are not one
// whole journal (the magic, the lengths or the checksum wrong).
std::optional<Journal> decodeJournal(const std::uint8_t* bytes, std::size_t size);

// The zlib CRC-32 of `n` bytes.
std::uint32_t crc32(const std::uint8_t* bytes, std::size_t n);

// What rollBack() did.
enum class Rollback {
  none,          // there was no journal
  done,          // the table was put back, the journal removed
  journal_kept,  // the table was put back, but the journal could not be removed
};

// Puts back the bytes of a journal `journal` left by an interrupted patch of
// the (open, locked) EXE `exe`, whose identity is `id` and which this run
// names `name`, flushes them, removes the journal and returns what it did;
// `printer` is asked first whether the output stands (beforeFileWrite()).
// Nothing when there is none. A journal that common::judgeFound() does not
// trust, or that is not one whole journal of this very EXE as it is now, is
// never applied, and both files are left as they are; a dry run applies
// none.
Result<Rollback> rollBack(common::Printer& printer, common::File& exe, const common::FileInfo& id,
                          const std::string& journal, const std::string& name, bool dry_run);

// The failure of a rollback of `name` whose journal `journal` was kept.
Failure rollbackJournalKept(const std::string& name, const std::string& journal);

// The journal of one patch, from its making (nameless, before anything
// changes) to the write of the table it guards.
class JournalWrite {
 public:
  // Makes the journal's file for `path`, nameless: ok() false when its
  // directory cannot take it.
  explicit JournalWrite(std::string path);
  bool ok() const { return file_.ok(); }

  // Writes the journal's bytes to the nameless file.
  bool fill(const Journal& j);
  // A dry run's stand-in for fill(): takes the room the journal would.
  bool reserve(std::size_t bytes) { return file_.reserve(bytes); }

  // Names the journal once it is on disk, then writes `patched` over the
  // stub table of `exe` at `start`, flushes it, closes the EXE and removes
  // the journal. Whatever fails on the way, the bytes already written are
  // put back from `original` (through `spare`, a second descriptor on the
  // EXE, once `exe` is closed) before the failure is returned, so that the
  // EXE ends as it was; where even that fails, the journal stays and the
  // failure says so. A SIGKILL or a power loss at any point leaves the EXE
  // whole, or the journal by which the next run makes it whole. The signals
  // that end a process wait until the EXE is whole again.
  Outcome writeTable(common::File& exe, common::File& spare, const std::string& name,
                     std::uint64_t start, const std::vector<std::uint8_t>& original,
                     const std::vector<std::uint8_t>& patched);

 private:
  std::string path_;
  common::WholeFile file_;
};

}  // namespace farlink

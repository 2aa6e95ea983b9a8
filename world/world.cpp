#include "world.h"

#include <cstring>

#include "hex.h"
#include "line.h"

namespace mapsift {

namespace {

void line(std::ostream& out, const char* label, const std::string& text) {
  out << label << text << std::endl;
}

// Reads one 16-bit header word and prints it under `label`.
std::uint16_t headerWord(WorldReader& in, std::ostream& out, const char* label) {
  Le16 word{};
  in.read(&word, sizeof word);
  line(out, label, hexStr(word.value()));
  return word.value();
}

// Reads and prints `count` records of type `Record`, each under its heading
// and shown field by field.
template <typename Record, std::size_t N>
bool records(WorldReader& in, std::ostream& out, const char* heading, std::uint16_t count,
             const Field (&fields)[N]) {
  Record record;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
  for (std::uint16_t i = 0; i < count; ++i) {
    // The index prints in whatever base the stream is in: decimal before the
    // first field dump, hex after it (hexDump leaves the base hex), so in
    // effect every index reads as hex.
    out << heading << i << ":" << std::endl;
    in.read(&record, sizeof record);
    for (const Field& f : fields) {
      Le16 word;
      std::memcpy(&word, bytes + f.offset, sizeof word);
      switch (f.show) {
        case Field::Show::unsigned_value:
          line(out, f.label, hexStr(word.value()));
          break;
        case Field::Show::signed_value:
          line(out, f.label, hexStr(word.signedValue()));
          break;
        case Field::Show::dump:
          // The field's two bytes on the rest of its label's line.
          out << f.label;
          hexDump(out, bytes + f.offset, sizeof word, 0, false);
          break;
      }
    }
    // A stream that failed drops every later write: one check a record.
    if (!out) return false;
  }
  return true;
}

}  // namespace

bool dumpWorld(WorldReader& in, std::ostream& out, bool stable) {
  // Bytes a short file does not supply read as zeros, and an unread count as 0.
  headerWord(in, out, "--- buf1 = ");
  const std::uint16_t buf4count = headerWord(in, out, "--- buf4count = ");
  headerWord(in, out, "--- buf2 = ");
  headerWord(in, out, "--- buf3 = ");
  if (!out || !records<Buf4Item>(in, out, "--- buf4 item ", buf4count, BUF4_FIELDS)) return false;
  const std::uint16_t buf6count = headerWord(in, out, "--- buf6count = ");
  if (!out || !records<Buf6Item>(in, out, "--- buf6 item ", buf6count, BUF6_FIELDS)) return false;

  std::uint8_t buf0[blockBufferSize(0)];
  std::uint8_t buf1[blockBufferSize(1)];
  std::uint8_t buf2[blockBufferSize(2)];
  std::uint8_t* const buffers[BLOCK_BUFFERS] = {buf0, buf1, buf2};
  // Where the blocks lie in the file: right behind the record lists.
  std::uint64_t offset =
      4 * sizeof(Le16) + sizeof(Buf4Item) * buf4count + sizeof(Le16) + sizeof(Buf6Item) * buf6count;
  for (const Block& b : BLOCKS) {
    std::uint8_t* buf = buffers[b.buffer];
    in.read(buf, b.size);
    out << b.label << std::endl;
    if (stable) {
      hexDumpAtFileOffset(out, buf, b.size, offset);
    } else {
      hexDump(out, buf, b.size, 0, true);
    }
    if (!out) return false;
    offset += b.size;
  }

  const std::uint64_t needed =
      FIXED_BYTES + sizeof(Buf4Item) * buf4count + sizeof(Buf6Item) * buf6count;
  if (in.size() < needed) {
    out << "--- file ends early: 0x" << std::hex << in.size() << " of 0x" << needed << " bytes";
    return common::endLine(out);
  }
  return true;
}

}  // namespace mapsift

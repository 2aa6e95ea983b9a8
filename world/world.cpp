#include "world.h"

#include <cstring>

#include "hex.h"
#include "line.h"

namespace mapsift {

namespace {

using common::Line;

// What a dump prints on: the output, whose base the record indexes print in
// (the first printed dump turns it hex, and the indexes follow it), and one
// line reused for every line.
struct Printer {
  common::Output& out;
  Line line;
};

// Reads one 16-bit header word and prints it under `label`. Lost output
// writes nothing more: the output's latch, checked after the words, stands
// for each of them.
std::uint16_t headerWord(WorldReader& in, Printer& p, std::string_view label) {
  Le16 word{};
  in.read(&word, sizeof word);
  (void)p.out.emit(putHexStr(p.line.clear().text(label), word.value()));
  return word.value();
}

// Prints one record field under its label.
bool field(Printer& p, const Field& f, const std::uint8_t* bytes) {
  Le16 word;
  std::memcpy(&word, bytes + f.offset, sizeof word);
  // Every label is FIELD_LABEL_LENGTH long: one copy of a fixed size.
  p.line.clear().fill(FIELD_LABEL_LENGTH, [&f](char* at) {
    std::memcpy(at, f.label.data(), FIELD_LABEL_LENGTH);
    return at + FIELD_LABEL_LENGTH;
  });
  switch (f.show) {
    case Field::Show::unsigned_value:
      return p.out.emit(putHexStr(p.line, word.value()));
    case Field::Show::signed_value:
      return p.out.emit(putHexStr(p.line, word.signedValue()));
    case Field::Show::dump:
      // The field's two bytes on the rest of its label's line.
      return hexDump(p.line, p.out, bytes + f.offset, sizeof word, 0, false);
  }
  return false;
}

// Reads and prints `count` records of type `Record`, each under its heading
// and shown field by field.
template <typename Record, std::size_t N>
bool records(WorldReader& in, Printer& p, std::string_view heading, std::uint16_t count,
             const Field (&fields)[N]) {
  Record record;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
  for (std::uint16_t i = 0; i < count; ++i) {
    if (!p.out.emit(p.line.clear().text(heading).num(i, p.out.base()).chr(':'))) return false;
    in.read(&record, sizeof record);
    for (const Field& f : fields) {
      if (!field(p, f, bytes)) return false;
    }
  }
  return true;
}

}  // namespace

bool dumpWorld(WorldReader& in, common::Output& out, bool stable) {
  Printer p{out, {}};
  // Bytes a short file does not supply read as zeros, and an unread count as 0.
  headerWord(in, p, "--- buf1 = ");
  const std::uint16_t buf4count = headerWord(in, p, "--- buf4count = ");
  headerWord(in, p, "--- buf2 = ");
  headerWord(in, p, "--- buf3 = ");
  if (out.lost() || !records<Buf4Item>(in, p, "--- buf4 item ", buf4count, BUF4_FIELDS)) {
    return false;
  }
  const std::uint16_t buf6count = headerWord(in, p, "--- buf6count = ");
  if (out.lost() || !records<Buf6Item>(in, p, "--- buf6 item ", buf6count, BUF6_FIELDS)) {
    return false;
  }

  std::uint8_t storage[BLOCK_STORAGE];
  for (const Block& b : BLOCKS) {
    std::uint8_t* buf = storage + blockBufferAt(b.buffer);
    const std::uint64_t offset = in.position();
    in.read(buf, b.size);
    if (!out.emit(p.line.clear().text(b.label))) return false;
    p.line.clear();
    const bool dumped = stable ? hexDumpAtFileOffset(p.line, out, buf, b.size, offset)
                               : hexDump(p.line, out, buf, b.size, 0, true);
    if (!dumped) return false;
  }

  // The reader has passed every piece of the layout, the file's end or not.
  const std::uint64_t needed = in.position();
  if (in.size() < needed) {
    return out.emit(p.line.clear()
                        .text("--- file ends early: 0x")
                        .hex(in.size())
                        .text(" of 0x")
                        .hex(needed)
                        .text(" bytes"));
  }
  return true;
}

}  // namespace mapsift

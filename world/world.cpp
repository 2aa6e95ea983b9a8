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

// Prints the 16-bit header word at `at` under `label`. Lost output writes
// nothing more: the output's latch, checked after the words, stands for each
// of them.
void headerWord(const common::Input& in, Printer& p, std::string_view label, std::uint64_t at) {
  (void)p.out.emit(putHexStr(p.line.clear().text(label), in.le16At(at)));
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

// Prints `count` records of type `Record` from `at` on, each under its
// heading and shown field by field.
template <typename Record, std::size_t N>
bool records(const common::Input& in, Printer& p, std::string_view heading, std::uint64_t at,
             std::uint16_t count, const Field (&fields)[N]) {
  Record record;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
  for (std::uint16_t i = 0; i < count; ++i, at += sizeof record) {
    if (!p.out.emit(p.line.clear().text(heading).num(i, p.out.base()).chr(':'))) return false;
    in.copyZeroFilled(&record, sizeof record, at);
    for (const Field& f : fields) {
      if (!field(p, f, bytes)) return false;
    }
  }
  return true;
}

}  // namespace

WorldLayout layoutOf(const common::Input& input) {
  const std::uint16_t buf4count = input.le16At(BUF4COUNT_AT);
  return worldLayout(buf4count, input.le16At(worldLayout(buf4count, 0).buf6count_at));
}

bool dumpWorld(const common::Input& in, common::Output& out, bool stable) {
  Printer p{out, {}};
  // Bytes a short file does not supply read as zeros, and an unread count as 0.
  const WorldLayout layout = layoutOf(in);
  headerWord(in, p, "--- buf1 = ", headerWordAt(0));
  headerWord(in, p, "--- buf4count = ", headerWordAt(1));
  headerWord(in, p, "--- buf2 = ", headerWordAt(2));
  headerWord(in, p, "--- buf3 = ", headerWordAt(3));
  if (out.lost() ||
      !records<Buf4Item>(in, p, "--- buf4 item ", layout.buf4, layout.buf4count, BUF4_FIELDS)) {
    return false;
  }
  headerWord(in, p, "--- buf6count = ", layout.buf6count_at);
  if (out.lost() ||
      !records<Buf6Item>(in, p, "--- buf6 item ", layout.buf6, layout.buf6count, BUF6_FIELDS)) {
    return false;
  }

  std::uint8_t storage[BLOCK_STORAGE];
  for (std::size_t k = 0; k < BLOCK_COUNT; ++k) {
    const Block& b = BLOCKS[k];
    std::uint8_t* buf = storage + blockBufferAt(b.buffer);
    in.copyZeroFilled(buf, b.size, layout.blocks[k]);
    if (!out.emit(p.line.clear().text(b.label))) return false;
    p.line.clear();
    const bool dumped = stable ? hexDumpAtFileOffset(p.line, out, buf, b.size, layout.blocks[k])
                               : hexDump(p.line, out, buf, b.size, 0, true);
    if (!dumped) return false;
  }

  if (in.size < layout.end) {
    return out.emit(p.line.clear()
                        .text("--- file ends early: 0x")
                        .hex(in.size)
                        .text(" of 0x")
                        .hex(layout.end)
                        .text(" bytes"));
  }
  return true;
}

}  // namespace mapsift

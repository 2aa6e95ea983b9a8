#include "world.h"

#include <array>
#include <cstring>

#include "hex.h"
#include "json.h"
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

// The JSON document's objects, their keys in order. A record's keys are
// its index, its offset and its bytes, then its named fields under their
// names, in the dump's order.
template <std::size_t N>
constexpr std::array<std::string_view, 3 + N> recordKeys(const Field (&fields)[N]) {
  std::array<std::string_view, 3 + N> keys{"index", "at", "bytes"};
  for (std::size_t k = 0; k < N; ++k) keys[3 + k] = fields[k].name;
  return keys;
}
constexpr auto BUF4_KEYS = recordKeys(BUF4_FIELDS);
constexpr auto BUF6_KEYS = recordKeys(BUF6_FIELDS);
constexpr std::array<std::string_view, 2 + std::size(HEADER_WORDS)> HEADER_KEYS{
    "at", "bytes", HEADER_WORDS[0], HEADER_WORDS[1], HEADER_WORDS[2], HEADER_WORDS[3]};
constexpr std::string_view WORD_KEYS[] = {"at", "bytes", "value"};
constexpr std::string_view BLOCK_KEYS[] = {"name", "at", "length", "bytes"};
constexpr std::string_view AFTER_KEYS[] = {"at", "bytes"};

// A record's named field as the dump shows it: a value as its number (the
// decimal after the slash), a dump line as its two bytes.
void fieldJson(common::Json& json, const Field& f, const std::uint8_t* bytes) {
  Le16 word;
  std::memcpy(&word, bytes + f.offset, sizeof word);
  json.field(f.name);
  switch (f.show) {
    case Field::Show::unsigned_value:
      json.number(word.value());
      return;
    case Field::Show::signed_value:
      json.signedNumber(word.signedValue());
      return;
    case Field::Show::dump:
      json.bytes(bytes + f.offset, sizeof word);
      return;
  }
}

// The `count` records of type `Record` from `at` on, as an array. False when
// output was lost, which stops the dump.
template <typename Record, std::size_t N, std::size_t K>
bool recordsJson(const common::Input& in, common::Output& out, std::uint64_t at,
                 std::uint16_t count, const Field (&fields)[N],
                 const std::array<std::string_view, K>& keys) {
  static_assert(K == 3 + N);
  common::Json& json = out.document();
  Record record;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
  json.beginArray();
  for (std::uint16_t i = 0; i < count; ++i, at += sizeof record) {
    if (out.lost()) return false;
    in.copyZeroFilled(&record, sizeof record, at);
    json.beginObject(keys);
    json.field("index");
    json.number(i);
    json.field("at");
    json.number(at);
    json.field("bytes");
    json.bytes(bytes, sizeof record);
    for (const Field& f : fields) fieldJson(json, f, bytes);
    json.endObject();
  }
  json.endArray();
  return true;
}

// The dump as the JSON document's values, from "read" to "after". Every
// position is a file offset, so that --stable changes nothing here.
bool dumpWorldJson(const common::Input& in, common::Output& out) {
  common::Json& json = out.document();
  const WorldLayout layout = layoutOf(in);
  json.field("read");
  json.number(in.size);
  json.field("needed");
  json.number(layout.end);

  std::uint8_t header[HEADER_BYTES];
  in.copyZeroFilled(header, sizeof header, 0);
  json.field("header");
  json.beginObject(HEADER_KEYS);
  json.field("at");
  json.number(0);
  json.field("bytes");
  json.bytes(header, sizeof header);
  for (std::size_t k = 0; k < std::size(HEADER_WORDS); ++k) {
    json.field(HEADER_WORDS[k]);
    json.number(in.le16At(headerWordAt(k)));
  }
  json.endObject();

  json.field("buf4");
  if (!recordsJson<Buf4Item>(in, out, layout.buf4, layout.buf4count, BUF4_FIELDS, BUF4_KEYS)) {
    return false;
  }
  std::uint8_t count[sizeof(Le16)];
  in.copyZeroFilled(count, sizeof count, layout.buf6count_at);
  json.field("buf6count");
  json.beginObject(WORD_KEYS);
  json.field("at");
  json.number(layout.buf6count_at);
  json.field("bytes");
  json.bytes(count, sizeof count);
  json.field("value");
  json.number(layout.buf6count);
  json.endObject();
  json.field("buf6");
  if (!recordsJson<Buf6Item>(in, out, layout.buf6, layout.buf6count, BUF6_FIELDS, BUF6_KEYS)) {
    return false;
  }

  std::uint8_t block[BLOCK_STORAGE];
  json.field("blocks");
  json.beginArray();
  for (std::size_t k = 0; k < BLOCK_COUNT; ++k) {
    in.copyZeroFilled(block, BLOCKS[k].size, layout.blocks[k]);
    json.beginObject(BLOCK_KEYS);
    json.field("name");
    json.plain(BLOCKS[k].name);
    json.field("at");
    json.number(layout.blocks[k]);
    json.field("length");
    json.number(BLOCKS[k].size);
    json.field("bytes");
    json.bytes(block, BLOCKS[k].size);
    json.endObject();
  }
  json.endArray();

  // What the run read past the layout: nothing of a file that ends before.
  const std::uint64_t past = in.size > layout.end ? in.size - layout.end : 0;
  json.field("after");
  json.beginObject(AFTER_KEYS);
  json.field("at");
  json.number(layout.end);
  json.field("bytes");
  json.bytes(past > 0 ? in.bytes.get() + layout.end : nullptr, past);
  json.endObject();
  return !out.lost();
}

}  // namespace

WorldLayout layoutOf(const common::Input& input) {
  const std::uint16_t buf4count = input.le16At(BUF4COUNT_AT);
  return worldLayout(buf4count, input.le16At(worldLayout(buf4count, 0).buf6count_at));
}

bool dumpWorld(const common::Input& in, common::Output& out, bool stable) {
  if (out.json()) return dumpWorldJson(in, out);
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

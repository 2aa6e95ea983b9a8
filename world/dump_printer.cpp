/*
 * Turns the events of one dump into output, in either of two forms behind the same DumpPrinter
 * interface. The text form builds each line on one reused Line and emits it at once, handing
 * longer byte runs to hexDump; the JSON form writes keys and values into the run's shared
 * document. Both take layout, labels and sizes from shared tables, indexed by list, word or block.
 * Each event returns whether the output still stands. Begin and end events must come in pairs
 * around their records or blocks, since the JSON form opens and closes an array there.
 */
#include "dump_printer.h"

#include <array>
#include <cstring>

#include "hex.h"
#include "line.h"

namespace mapsift {

namespace {

using common::Line;

// Each record list's heading, before the record's index.
constexpr std::string_view HEADINGS[] = {"--- buf4 item ", "--- buf6 item "};
// Each header word's label, before its value.
constexpr std::string_view HEADER_LABELS[] = {
    "--- buf1 = ", "--- buf4count = ", "--- buf2 = ", "--- buf3 = "};
// The same index picks a list's heading here and its fields in RECORD_LISTS, so the two must agree
// in order as well as in length.
static_assert(std::size(HEADINGS) == std::size(RECORD_LISTS));
static_assert(std::size(HEADER_LABELS) == std::size(HEADER_WORDS));

class DumpText final : public common::TextPrinter<DumpPrinter> {
 public:
  DumpText(common::Output& out, bool stable) : TextPrinter(out), stable_(stable) {}

  // The text shows neither path nor sizes, yet the event still reports output lost earlier.
  bool path(std::string_view) override { return stands(); }
  bool sizes(std::uint64_t, std::uint64_t) override { return stands(); }

  bool header(const std::uint8_t (&)[HEADER_BYTES],
              const std::uint16_t (&words)[std::size(HEADER_WORDS)]) override {
    // Lost output writes nothing more: the latch, read after the words,
    // stands for each of them.
    for (std::size_t k = 0; k < std::size(HEADER_WORDS); ++k) {
      (void)emit(putHexStr(line_.clear().text(HEADER_LABELS[k]), words[k]));
    }
    return stands();
  }

  bool beginRecords(List) override { return stands(); }

  bool record(List list, std::uint16_t index, std::uint64_t, const std::uint8_t* bytes) override {
    const auto k = static_cast<std::size_t>(list);
    // The index follows the output's base at this moment: index 16 prints as 16 before the first
    // dump line and as 10 after it.
    if (!emit(line_.clear().text(HEADINGS[k]).num(index, base()).chr(':'))) return false;
    for (const Field& f : RECORD_LISTS[k].fields) {
      if (!field(f, bytes)) return false;
    }
    return true;
  }

  bool endRecords() override { return stands(); }

  bool buf6count(std::uint64_t, const std::uint8_t (&)[sizeof(Le16)],
                 std::uint16_t value) override {
    (void)emit(putHexStr(line_.clear().text("--- buf6count = "), value));
    return stands();
  }

  bool beginBlocks() override { return stands(); }

  bool block(std::size_t k, std::uint64_t at, const std::uint8_t* bytes) override {
    const Block& b = BLOCKS[k];
    if (!emit(line_.clear().text(b.label))) return false;
    // hexDump begins its first line with whatever the line already holds, so a label left here
    // would run into the "buf[0x" header.
    line_.clear();
    return stable_ ? hexDumpAtFileOffset(line_, output(), bytes, b.size, at)
                   : hexDump(line_, output(), bytes, b.size, 0, true);
  }

  bool endBlocks() override { return stands(); }

  bool endsEarly(std::uint64_t read, std::uint64_t needed) override {
    line_.clear().text("--- file ends early: 0x").hex(read).text(" of 0x").hex(needed);
    return emit(line_.text(" bytes"));
  }

  bool after(std::uint64_t, const std::uint8_t*, std::uint64_t) override { return stands(); }

 private:
  // One record field under its label.
  bool field(const Field& f, const std::uint8_t* bytes) {
    // Copied out rather than read through a cast pointer, because a field's offset need not be
    // aligned for a 16-bit read.
    Le16 word;
    std::memcpy(&word, bytes + f.offset, sizeof word);
    // Every label is FIELD_LABEL_LENGTH long: one copy of a fixed size.
    line_.clear().fill(FIELD_LABEL_LENGTH, [&f](char* at) {
      std::memcpy(at, f.label.data(), FIELD_LABEL_LENGTH);
      return at + FIELD_LABEL_LENGTH;
    });
    // The value's type picks the decimal after the slash: bytes ff ff print as 0xffff/65535 when
    // unsigned and 0xffff/-1 when signed.
    switch (f.show) {
      case Field::Show::unsigned_value:
        return emit(putHexStr(line_, word.value()));
      case Field::Show::signed_value:
        return emit(putHexStr(line_, word.signedValue()));
      // The label stays on the line and becomes the start of the dump line. The position reads
      // 0x00000000 whatever the field's offset, as the pointer has already been moved to the
      // field.
      case Field::Show::dump:
        // The field's two bytes on the rest of its label's line.
        return hexDump(line_, output(), bytes + f.offset, sizeof word, 0, false);
    }
    // Reached only by a show value outside the three cases; record() then stops as it does for
    // lost output.
    return false;
  }

  // Affects block header lines alone, since field dumps print no header.
  const bool stable_;
  // One line reused for every line.
  Line line_;
};

// The document's objects, their keys in order. A record's keys are its
// index, its offset and its bytes, then its named fields under their names,
// in the dump's order.
template <std::size_t N>
constexpr std::array<std::string_view, 3 + N> recordKeys(const Field (&fields)[N]) {
  // The three fixed keys come first, so field k lands at 3 + k: two fields make five keys, the
  // named ones at 3 and 4.
  std::array<std::string_view, 3 + N> keys{"index", "at", "bytes"};
  for (std::size_t k = 0; k < N; ++k) keys[3 + k] = fields[k].name;
  return keys;
}
constexpr auto BUF4_KEYS = recordKeys(BUF4_FIELDS);
constexpr auto BUF6_KEYS = recordKeys(BUF6_FIELDS);
// Spans let key arrays of different lengths share one table, which record() indexes by the list's
// value.
constexpr std::span<const std::string_view> RECORD_KEYS[] = {BUF4_KEYS, BUF6_KEYS};
static_assert(std::size(RECORD_KEYS) == std::size(RECORD_LISTS));
// The size follows HEADER_WORDS but the entries are written out, so a further word needs its own
// entry or its key stays empty.
constexpr std::array<std::string_view, 2 + std::size(HEADER_WORDS)> HEADER_KEYS{
    "at", "bytes", HEADER_WORDS[0], HEADER_WORDS[1], HEADER_WORDS[2], HEADER_WORDS[3]};
constexpr std::string_view WORD_KEYS[] = {"at", "bytes", "value"};
constexpr std::string_view BLOCK_KEYS[] = {"name", "at", "length", "bytes"};
constexpr std::string_view AFTER_KEYS[] = {"at", "bytes"};

// Each object is opened with its key table and its fields are then written in that table's order;
// change the two together.
class DumpJson final : public common::JsonPrinter<DumpPrinter> {
 public:
  DumpJson(common::Output& out, common::Json& json) : JsonPrinter(out, json) {}

  bool path(std::string_view path) override {
    json().field("path").text(path);
    return stands();
  }

  bool sizes(std::uint64_t read, std::uint64_t needed) override {
    json().field("read").number(read);
    json().field("needed").number(needed);
    return stands();
  }

  bool header(const std::uint8_t (&bytes)[HEADER_BYTES],
              const std::uint16_t (&words)[std::size(HEADER_WORDS)]) override {
    common::Json& j = json();
    j.field("header");
    j.beginObject(HEADER_KEYS);
    j.field("at").number(0);
    // The parameter is a reference to an array, so sizeof gives the full HEADER_BYTES and not a
    // pointer's size.
    j.field("bytes").bytes(bytes, sizeof bytes);
    for (std::size_t k = 0; k < std::size(HEADER_WORDS); ++k)
      j.field(HEADER_WORDS[k]).number(words[k]);
    j.endObject();
    return stands();
  }

  // Leaves the array open for the record() calls that follow, until endRecords() closes it.
  bool beginRecords(List list) override {
    json().field(recordList(list).name).beginArray();
    return stands();
  }

  // A named field as the dump shows it: a value as its number (the decimal
  // after the slash), a dump line as its two bytes.
  bool record(List list, std::uint16_t index, std::uint64_t at,
              const std::uint8_t* bytes) override {
    common::Json& j = json();
    const RecordList& records = recordList(list);
    j.beginObject(RECORD_KEYS[static_cast<std::size_t>(list)]);
    j.field("index").number(index);
    j.field("at").number(at);
    // The record goes out whole, so bytes that no named field covers still appear.
    j.field("bytes").bytes(bytes, records.size);
    for (const Field& f : records.fields) {
      j.field(f.name);
      if (f.show == Field::Show::dump) {
        j.bytes(bytes + f.offset, FIELD_BYTES);
      } else {
        Le16 word;
        std::memcpy(&word, bytes + f.offset, sizeof word);
        // One signed call serves both kinds of value: bytes ff ff give 65535 for an unsigned field
        // and -1 for a signed one.
        j.signedNumber(fieldNumber(f.show, word.value()));
      }
    }
    j.endObject();
    return stands();
  }

  bool endRecords() override {
    json().endArray();
    return stands();
  }

  bool buf6count(std::uint64_t at, const std::uint8_t (&bytes)[sizeof(Le16)],
                 std::uint16_t value) override {
    common::Json& j = json();
    j.field("buf6count");
    j.beginObject(WORD_KEYS);
    j.field("at").number(at);
    j.field("bytes").bytes(bytes, sizeof bytes);
    j.field("value").number(value);
    j.endObject();
    return stands();
  }

  bool beginBlocks() override {
    json().field("blocks").beginArray();
    return stands();
  }

  bool block(std::size_t k, std::uint64_t at, const std::uint8_t* bytes) override {
    common::Json& j = json();
    j.beginObject(BLOCK_KEYS);
    j.field("name").plain(BLOCKS[k].name);
    j.field("at").number(at);
    j.field("length").number(BLOCKS[k].size);
    // Nothing is shortened here: a block of 2000 bytes is written whole, where the text form shows
    // its first and last 800.
    j.field("bytes").bytes(bytes, BLOCKS[k].size);
    j.endObject();
    return stands();
  }

  bool endBlocks() override {
    json().endArray();
    return stands();
  }

  // "read" and "needed" have told it.
  bool endsEarly(std::uint64_t, std::uint64_t) override { return stands(); }

  bool after(std::uint64_t at, const std::uint8_t* bytes, std::uint64_t n) override {
    common::Json& j = json();
    j.field("after");
    j.beginObject(AFTER_KEYS);
    j.field("at").number(at);
    j.field("bytes").bytes(bytes, n);
    j.endObject();
    return stands();
  }
};

}  // namespace

std::unique_ptr<DumpPrinter> textDumpPrinter(common::Output& out, bool stable) {
  return std::make_unique<DumpText>(out, stable);
}

// The printer writes into the caller's document at each event, so `json` must outlive it.
std::unique_ptr<DumpPrinter> jsonDumpPrinter(common::Output& out, common::Json& json) {
  return std::make_unique<DumpJson>(out, json);
}

}  // namespace mapsift

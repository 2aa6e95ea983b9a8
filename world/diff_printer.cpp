#include "diff_printer.h"

#include <algorithm>
#include <vector>

#include "hex.h"
#include "line.h"

namespace mapsift {

namespace {

using common::Line;

// The most bytes of a run the text shows a side.
constexpr std::size_t SHOWN = 16;

class DiffText final : public common::TextPrinter<DiffPrinter> {
 public:
  explicit DiffText(common::Output& out) : TextPrinter(out) {}

  bool paths(std::string_view, std::string_view) override { return stands(); }
  bool same(bool) override { return stands(); }

  bool endsEarly(Which, std::string_view path, std::uint64_t size, std::uint64_t needed) override {
    line_.clear().shown(path).text(" ends early: 0x").hex(size);
    return emit(line_.text(" of 0x").hex(needed).text(" bytes"));
  }

  bool beginDifferences() override { return stands(); }

  bool word(std::string_view, std::string_view name, const Side& a, const Side& b) override {
    return values(line_.clear().text(name).text(" @ "), a, b);
  }

  bool part(List list, std::string_view name, std::uint64_t item, const Side& a,
            const Side& b) override {
    line_.clear().text(recordList(list).name).text(" item 0x").hex(item).chr(' ').text(name);
    return values(line_.text(" @ "), a, b);
  }

  bool onlyIn(List list, std::uint64_t item, std::uint64_t last, Which, std::string_view path,
              const Bytes& bytes) override {
    line_.clear().text(recordList(list).name);
    if (last == item) {
      line_.text(" item 0x").hex(item);
    } else {
      line_.text(" items 0x").hex(item).text(" to 0x").hex(last);
    }
    line_.text(" @ 0x").hex(bytes.at);
    return emit(line_.text(": only in ").shown(path));
  }

  bool run(std::string_view, std::string_view name, std::uint64_t from, std::uint64_t to,
           const Bytes& a, const Bytes& b) override {
    putRunName(line_.clear().text(name).text(" "), from, to).text(" @ ");
    offsets(line_, a.at, b.at).text(": ");
    shownBytes(line_, a);
    line_.text(" -> ");
    shownBytes(line_, b);
    return emit(line_);
  }

  bool trailing(std::uint64_t at_a, std::uint64_t at_b, std::uint64_t length_a,
                std::uint64_t length_b) override {
    offsets(line_.clear().text("after buf11 @ "), at_a, at_b).text(": 0x").hex(length_a);
    return emit(line_.text(" -> 0x").hex(length_b).text(" bytes"));
  }

  bool endDifferences() override { return stands(); }

 private:
  // "0x<pa>", or "0x<pa>/0x<pb>" where the offsets differ.
  static Line& offsets(Line& line, std::uint64_t pa, std::uint64_t pb) {
    line.text("0x").hex(pa);
    if (pb != pa) line.text("/0x").hex(pb);
    return line;
  }

  // Up to SHOWN of the bytes, blank-separated, " ..." after them when there
  // are more.
  static void shownBytes(Line& line, const Bytes& bytes) {
    const std::uint64_t shown = std::min<std::uint64_t>(bytes.size, SHOWN);
    for (std::uint64_t i = 0; i < shown; ++i) {
      if (i > 0) line.chr(' ');
      line.hexByte(bytes.file.byteAt(bytes.at + i));
    }
    if (bytes.size > shown) line.text(" ...");
  }

  // A side as hexStr text where it is a value, else as its bytes.
  static void value(Line& line, const Side& side) {
    switch (side.show) {
      case Field::Show::signed_value:
        putHexStr(line, static_cast<std::int16_t>(side.number));
        return;
      case Field::Show::unsigned_value:
        putHexStr(line, static_cast<std::uint16_t>(side.number));
        return;
      case Field::Show::dump:
        shownBytes(line, side.bytes);
        return;
    }
  }

  // The offsets of both sides, then "<a> -> <b>", ending the line.
  bool values(Line& line, const Side& a, const Side& b) {
    offsets(line, a.bytes.at, b.bytes.at).text(": ");
    value(line, a);
    line.text(" -> ");
    value(line, b);
    return emit(line);
  }

  Line line_;
};

// The keys of the document's "diff", of each of its "ends_early" and of
// each of its "differences": every key in every difference, those a kind of
// difference has not null.
constexpr std::string_view DIFF_KEYS[] = {"a", "b", "same", "ends_early", "differences"};
constexpr std::string_view ENDS_EARLY_KEYS[] = {"file", "size", "needed"};
constexpr std::string_view DIFFERENCE_KEYS[] = {
    "where", "name", "item", "last_item", "from",     "to",      "at_a",
    "at_b",  "a",    "b",    "only_in",   "length_a", "length_b"};

constexpr std::string_view whichName(Which which) {
  return which == Which::a ? "a" : "b";
}

class DiffJson final : public common::JsonPrinter<DiffPrinter> {
 public:
  DiffJson(common::Output& out, common::Json& json) : JsonPrinter(out, json) {}

  bool paths(std::string_view a, std::string_view b) override {
    common::Json& j = json();
    j.field("diff");
    j.beginObject(DIFF_KEYS);
    j.field("a").text(a);
    j.field("b").text(b);
    return stands();
  }

  bool same(bool same) override {
    json().field("same").boolean(same);
    json().field("ends_early").beginArray();
    return stands();
  }

  bool endsEarly(Which which, std::string_view, std::uint64_t size, std::uint64_t needed) override {
    common::Json& j = json();
    j.beginObject(ENDS_EARLY_KEYS);
    j.field("file").plain(whichName(which));
    j.field("size").number(size);
    j.field("needed").number(needed);
    j.endObject();
    return stands();
  }

  bool beginDifferences() override {
    json().endArray();
    json().field("differences").beginArray();
    return stands();
  }

  bool word(std::string_view where, std::string_view name, const Side& a, const Side& b) override {
    beginDifference(where);
    json().field("name").plain(name);
    return bothSides(a, b);
  }

  bool part(List list, std::string_view name, std::uint64_t item, const Side& a,
            const Side& b) override {
    common::Json& j = json();
    beginDifference(recordList(list).name);
    j.field("name").plain(name);
    j.field("item").number(item);
    j.field("last_item").number(item);
    return bothSides(a, b);
  }

  // The records' bytes on the side that holds them, null on the other.
  bool onlyIn(List list, std::uint64_t item, std::uint64_t last, Which which, std::string_view,
              const Bytes& bytes) override {
    common::Json& j = json();
    beginDifference(recordList(list).name);
    j.field("item").number(item);
    j.field("last_item").number(last);
    j.field(which == Which::a ? "at_a" : "at_b").number(bytes.at);
    bytesOf(j.field(whichName(which)), bytes);
    j.field("only_in").plain(whichName(which));
    j.endObject();
    return stands();
  }

  // The run whole, however long.
  bool run(std::string_view where, std::string_view, std::uint64_t from, std::uint64_t to,
           const Bytes& a, const Bytes& b) override {
    common::Json& j = json();
    beginDifference(where);
    j.field("from").number(from);
    j.field("to").number(to);
    j.field("at_a").number(a.at);
    j.field("at_b").number(b.at);
    bytesOf(j.field("a"), a);
    bytesOf(j.field("b"), b);
    j.endObject();
    return stands();
  }

  bool trailing(std::uint64_t at_a, std::uint64_t at_b, std::uint64_t length_a,
                std::uint64_t length_b) override {
    common::Json& j = json();
    beginDifference("after");
    j.field("at_a").number(at_a);
    j.field("at_b").number(at_b);
    j.field("length_a").number(length_a);
    j.field("length_b").number(length_b);
    j.endObject();
    return stands();
  }

  bool endDifferences() override {
    json().endArray();
    json().endObject();
    return stands();
  }

 private:
  // The bytes as one value, zeros past the file's end.
  static void bytesOf(common::Json& json, const Bytes& b) {
    if (b.file.holds(b.at, b.size)) {
      json.bytes(b.file.bytes.get() + b.at, static_cast<std::size_t>(b.size));
      return;
    }
    // Only a short file's bytes are copied: at most its records, a block or
    // a record's part.
    std::vector<std::uint8_t> zero_filled(static_cast<std::size_t>(b.size));
    b.file.copyZeroFilled(zero_filled.data(), zero_filled.size(), b.at);
    json.bytes(zero_filled.data(), zero_filled.size());
  }

  // A side's value: a value as its number, else its bytes.
  static void value(common::Json& json, const Side& side) {
    if (side.show == Field::Show::dump) {
      bytesOf(json, side.bytes);
    } else {
      json.signedNumber(side.number);
    }
  }

  // A difference's object, begun with its "where".
  void beginDifference(std::string_view where) {
    json().beginObject(DIFFERENCE_KEYS);
    json().field("where").plain(where);
  }

  // Its "at_a", "at_b", "a" and "b", ending the object.
  bool bothSides(const Side& a, const Side& b) {
    common::Json& j = json();
    j.field("at_a").number(a.bytes.at);
    j.field("at_b").number(b.bytes.at);
    value(j.field("a"), a);
    value(j.field("b"), b);
    j.endObject();
    return stands();
  }
};

}  // namespace

std::unique_ptr<DiffPrinter> textDiffPrinter(common::Output& out) {
  return std::make_unique<DiffText>(out);
}

std::unique_ptr<DiffPrinter> jsonDiffPrinter(common::Output& out, common::Json& json) {
  return std::make_unique<DiffJson>(out, json);
}

}  // namespace mapsift

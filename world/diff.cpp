#include "diff.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "hex.h"
#include "json.h"
#include "le16.h"
#include "line.h"
#include "world.h"

namespace mapsift {

namespace {

using common::Le16;
using common::Line;

constexpr std::size_t WORD = sizeof(Le16);
// The most bytes of a run shown a side.
constexpr std::size_t SHOWN = 16;

// One part of a record as compared: a named field, or a run of bytes the
// dump never shows, named by its offsets in the record ("+0x6..0x7").
struct Part {
  std::string name;
  std::size_t offset;
  std::size_t size;
  Field::Show show;
};

std::string runName(std::size_t first, std::size_t last) {
  Line name;
  name.text("+0x").hex(first);
  if (last != first) name.text("..0x").hex(last);
  return std::string(name.view());
}

// The parts of `Record` in record order: its named fields from the dump's
// table, and the gaps between and after them.
template <typename Record, std::size_t N>
std::vector<Part> partsOf(const Field (&fields)[N]) {
  std::vector<Part> parts;
  std::size_t next = 0;
  const auto gap = [&](std::size_t end) {
    if (end > next) parts.push_back({runName(next, end - 1), next, end - next, Field::Show::dump});
  };
  for (const Field& f : fields) {
    gap(f.offset);
    parts.push_back({std::string(f.name), f.offset, FIELD_BYTES, f.show});
    next = f.offset + FIELD_BYTES;
  }
  gap(sizeof(Record));
  return parts;
}

// One file as compared: its bytes, zeros past their end, and where its
// pieces lie by its own counts.
struct Side {
  std::string_view path;
  const common::Input& input;
  WorldLayout layout;

  explicit Side(const WorldBytes& f) : path(f.path), input(f.input), layout(layoutOf(f.input)) {}
  // The bytes after the layout.
  std::uint64_t trailing() const { return input.size > layout.end ? input.size - layout.end : 0; }
};

bool sameBytes(const Side& a, std::uint64_t pa, const Side& b, std::uint64_t pb, std::size_t n) {
  if (a.input.holds(pa, n) && b.input.holds(pb, n))
    return std::memcmp(a.input.bytes.get() + pa, b.input.bytes.get() + pb, n) == 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (a.input.byteAt(pa + i) != b.input.byteAt(pb + i)) return false;
  }
  return true;
}

// The keys of the JSON document's "diff", of each of its "ends_early" and
// of each of its "differences": every key in every difference, those a kind
// of difference has not null.
constexpr std::string_view DIFF_KEYS[] = {"a", "b", "same", "ends_early", "differences"};
constexpr std::string_view ENDS_EARLY_KEYS[] = {"file", "size", "needed"};
constexpr std::string_view DIFFERENCE_KEYS[] = {
    "where", "name", "item", "last_item", "from",     "to",      "at_a",
    "at_b",  "a",    "b",    "only_in",   "length_a", "length_b"};

// The `n` bytes at `p` in `s` as one JSON value, zeros past the file's end.
void bytesJson(common::Json& json, const Side& s, std::uint64_t p, std::uint64_t n) {
  if (s.input.holds(p, n)) {
    json.bytes(s.input.bytes.get() + p, static_cast<std::size_t>(n));
    return;
  }
  // Only a short file's bytes are copied: at most its records, a block or a
  // record's part.
  std::vector<std::uint8_t> zero_filled(static_cast<std::size_t>(n));
  s.input.copyZeroFilled(zero_filled.data(), zero_filled.size(), p);
  json.bytes(zero_filled.data(), zero_filled.size());
}

class Comparison {
 public:
  Comparison(const WorldBytes& a, const WorldBytes& b, common::Output& out)
      : a_(a), b_(b), out_(out), json_(out.json() ? &out.document() : nullptr) {}

  DiffStatus run() {
    if (json_) {
      json_->field("ends_early");
      json_->beginArray();
    }
    for (const Side* s : {&a_, &b_}) {
      if (s->input.size >= s->layout.end) continue;
      if (json_) {
        json_->beginObject(ENDS_EARLY_KEYS);
        json_->field("file");
        json_->plain(s == &a_ ? "a" : "b");
        json_->field("size");
        json_->number(s->input.size);
        json_->field("needed");
        json_->number(s->layout.end);
        json_->endObject();
        continue;
      }
      line_.clear().shown(s->path).text(" ends early: 0x").hex(s->input.size);
      emit(line_.text(" of 0x").hex(s->layout.end).text(" bytes"));
    }
    if (json_) {
      json_->endArray();
      json_->field("differences");
      json_->beginArray();
    }
    for (std::size_t k = 0; k < std::size(HEADER_WORDS); ++k) {
      headerWord("header", HEADER_WORDS[k], headerWordAt(k), headerWordAt(k));
    }
    static const std::vector<Part> buf4 = partsOf<Buf4Item>(BUF4_FIELDS);
    static const std::vector<Part> buf6 = partsOf<Buf6Item>(BUF6_FIELDS);
    const WorldLayout& la = a_.layout;
    const WorldLayout& lb = b_.layout;
    records("buf4", buf4, sizeof(Buf4Item), la.buf4, la.buf4count, lb.buf4, lb.buf4count);
    headerWord("buf6count", "buf6count", la.buf6count_at, lb.buf6count_at);
    records("buf6", buf6, sizeof(Buf6Item), la.buf6, la.buf6count, lb.buf6, lb.buf6count);
    for (std::size_t k = 0; k < BLOCK_COUNT; ++k) {
      runs(BLOCKS[k].name, BLOCKS[k].name, la.blocks[k], lb.blocks[k], BLOCKS[k].size);
    }
    const std::uint64_t trail_a = a_.trailing(), trail_b = b_.trailing();
    runs("after", "after buf11", la.end, lb.end, std::min(trail_a, trail_b));
    if (trail_a != trail_b) {
      if (json_) {
        beginDifference("after");
        json_->field("at_a");
        json_->number(la.end);
        json_->field("at_b");
        json_->number(lb.end);
        json_->field("length_a");
        json_->number(trail_a);
        json_->field("length_b");
        json_->number(trail_b);
        json_->endObject();
      } else {
        offsets(line_.clear().text("after buf11 @ "), la.end, lb.end).text(": 0x").hex(trail_a);
        emit(line_.text(" -> 0x").hex(trail_b).text(" bytes"));
      }
    }
    if (json_) json_->endArray();
    return out_.lost() ? TROUBLE : DIFFERENT;
  }

 private:
  // "0x<pa>", or "0x<pa>/0x<pb>" where the offsets differ.
  static Line& offsets(Line& line, std::uint64_t pa, std::uint64_t pb) {
    line.text("0x").hex(pa);
    if (pb != pa) line.text("/0x").hex(pb);
    return line;
  }

  // Up to SHOWN of the `n` bytes at `p`, blank-separated, " ..." after them
  // when there are more.
  static void bytes(Line& line, const Side& s, std::uint64_t p, std::uint64_t n) {
    const std::uint64_t shown = std::min<std::uint64_t>(n, SHOWN);
    for (std::uint64_t i = 0; i < shown; ++i) {
      if (i > 0) line.chr(' ');
      line.hexByte(s.input.byteAt(p + i));
    }
    if (n > shown) line.text(" ...");
  }

  // A part's bytes at `p`: as hexStr text where it is a value, else as bytes.
  static void value(Line& line, const Side& s, std::uint64_t p, std::size_t size,
                    Field::Show show) {
    const std::uint16_t w = s.input.le16At(p);
    if (show == Field::Show::signed_value) {
      line.text(hexStr(static_cast<std::int16_t>(w)));
    } else if (show == Field::Show::unsigned_value) {
      line.text(hexStr(w));
    } else {
      bytes(line, s, p, size);
    }
  }

  // A part's bytes at `p` as the JSON value: a value as its number, else
  // its bytes.
  void valueJson(const Side& s, std::uint64_t p, std::size_t size, Field::Show show) {
    const std::uint16_t w = s.input.le16At(p);
    if (show == Field::Show::signed_value) {
      json_->signedNumber(static_cast<std::int16_t>(w));
    } else if (show == Field::Show::unsigned_value) {
      json_->number(w);
    } else {
      bytesJson(*json_, s, p, size);
    }
  }

  // A difference's object in the document, begun with its "where".
  void beginDifference(std::string_view where) {
    json_->beginObject(DIFFERENCE_KEYS);
    json_->field("where");
    json_->plain(where);
  }

  // Its "at_a" and "at_b" and "a" and "b": a part at `pa` in a and `pb` in b.
  void bothSidesJson(std::uint64_t pa, std::uint64_t pb, std::size_t size, Field::Show show) {
    json_->field("at_a");
    json_->number(pa);
    json_->field("at_b");
    json_->number(pb);
    json_->field("a");
    valueJson(a_, pa, size, show);
    json_->field("b");
    valueJson(b_, pb, size, show);
  }

  // Lost output writes nothing more: run() tells it by the output's latch.
  void emit(Line& line) { (void)out_.emit(line); }

  // A header word, or buf6count: `where` is the document's name of the
  // place, `name` the word's.
  void headerWord(std::string_view where, std::string_view name, std::uint64_t pa,
                  std::uint64_t pb) {
    if (a_.input.le16At(pa) == b_.input.le16At(pb)) return;
    if (json_) {
      beginDifference(where);
      json_->field("name");
      json_->plain(name);
      bothSidesJson(pa, pb, WORD, Field::Show::unsigned_value);
      json_->endObject();
      return;
    }
    offsets(line_.clear().text(name).text(" @ "), pa, pb).text(": ");
    value(line_, a_, pa, WORD, Field::Show::unsigned_value);
    line_.text(" -> ");
    value(line_, b_, pb, WORD, Field::Show::unsigned_value);
    emit(line_);
  }

  // The records both files hold, part by part; then those that one holds.
  void records(std::string_view list, const std::vector<Part>& parts, std::size_t size,
               std::uint64_t base_a, std::uint16_t count_a, std::uint64_t base_b,
               std::uint16_t count_b) {
    const std::uint16_t both = std::min(count_a, count_b);
    for (std::uint64_t i = 0; i < both && !out_.lost(); ++i) {
      const std::uint64_t ra = base_a + i * size, rb = base_b + i * size;
      if (sameBytes(a_, ra, b_, rb, size)) continue;
      for (const Part& part : parts) {
        const std::uint64_t pa = ra + part.offset, pb = rb + part.offset;
        if (sameBytes(a_, pa, b_, pb, part.size)) continue;
        if (json_) {
          beginDifference(list);
          json_->field("name");
          json_->plain(part.name);
          json_->field("item");
          json_->number(i);
          json_->field("last_item");
          json_->number(i);
          bothSidesJson(pa, pb, part.size, part.show);
          json_->endObject();
          continue;
        }
        line_.clear().text(list).text(" item 0x").hex(i).chr(' ').text(part.name).text(" @ ");
        offsets(line_, pa, pb).text(": ");
        value(line_, a_, pa, part.size, part.show);
        line_.text(" -> ");
        value(line_, b_, pb, part.size, part.show);
        emit(line_);
      }
    }
    const bool a_longer = count_a > count_b;
    const Side& longer = a_longer ? a_ : b_;
    const std::uint16_t count = a_longer ? count_a : count_b;
    if (count == both) return;
    const std::uint64_t at = (a_longer ? base_a : base_b) + both * std::uint64_t{size};
    if (json_) {
      // The records' bytes on the side that holds them, null on the other.
      beginDifference(list);
      json_->field("item");
      json_->number(both);
      json_->field("last_item");
      json_->number(count - 1u);
      json_->field(a_longer ? "at_a" : "at_b");
      json_->number(at);
      json_->field(a_longer ? "a" : "b");
      bytesJson(*json_, longer, at, (count - both) * std::uint64_t{size});
      json_->field("only_in");
      json_->plain(a_longer ? "a" : "b");
      json_->endObject();
      return;
    }
    line_.clear().text(list);
    if (count - both == 1) {
      line_.text(" item 0x").hex(both);
    } else {
      line_.text(" items 0x").hex(both).text(" to 0x").hex(count - 1u);
    }
    line_.text(" @ 0x").hex(at);
    emit(line_.text(": only in ").shown(longer.path));
  }

  // Each run of differing bytes among the `n` at `pa` in a and `pb` in b:
  // `where` is the document's name of the place, `name` the text's.
  void runs(std::string_view where, std::string_view name, std::uint64_t pa, std::uint64_t pb,
            std::uint64_t n) {
    for (std::uint64_t i = 0; i < n && !out_.lost();) {
      if (a_.input.byteAt(pa + i) == b_.input.byteAt(pb + i)) {
        ++i;
        continue;
      }
      std::uint64_t end = i + 1;
      while (end < n && a_.input.byteAt(pa + end) != b_.input.byteAt(pb + end)) ++end;
      if (json_) {
        // The run whole, however long.
        beginDifference(where);
        json_->field("from");
        json_->number(i);
        json_->field("to");
        json_->number(end - 1);
        json_->field("at_a");
        json_->number(pa + i);
        json_->field("at_b");
        json_->number(pb + i);
        json_->field("a");
        bytesJson(*json_, a_, pa + i, end - i);
        json_->field("b");
        bytesJson(*json_, b_, pb + i, end - i);
        json_->endObject();
        i = end;
        continue;
      }
      line_.clear().text(name).text(" ").text(runName(i, end - 1)).text(" @ ");
      offsets(line_, pa + i, pb + i).text(": ");
      bytes(line_, a_, pa + i, end - i);
      line_.text(" -> ");
      bytes(line_, b_, pb + i, end - i);
      emit(line_);
      i = end;
    }
  }

  const Side a_, b_;
  common::Output& out_;
  common::Json* const json_;  // the document, where the run writes one
  Line line_;
};

}  // namespace

void beginDiffJson(common::Json& json, std::string_view path_a, std::string_view path_b) {
  json.field("diff");
  json.beginObject(DIFF_KEYS);
  json.field("a");
  json.text(path_a);
  json.field("b");
  json.text(path_b);
}

DiffStatus diffWorlds(const WorldBytes& a, const WorldBytes& b, common::Output& out) {
  const common::Input& ia = a.input;
  const common::Input& ib = b.input;
  const bool same = ia.size == ib.size &&
                    (ia.size == 0 || std::memcmp(ia.bytes.get(), ib.bytes.get(), ia.size) == 0);
  common::Json* const json = out.json() ? &out.document() : nullptr;
  if (json) {
    json->field("same");
    json->boolean(same);
  }
  if (same) {
    if (json) {
      json->field("ends_early");
      json->beginArray();
      json->endArray();
      json->field("differences");
      json->beginArray();
      json->endArray();
      json->endObject();
    }
    return SAME;
  }
  const DiffStatus status = Comparison(a, b, out).run();
  if (json) json->endObject();
  return status;
}

}  // namespace mapsift

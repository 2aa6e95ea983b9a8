#include "diff.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "hex.h"
#include "le16.h"
#include "line.h"
#include "world.h"

namespace mapsift {

namespace {

using common::Le16;
using common::Line;

constexpr std::size_t WORD = sizeof(Le16);
// Every named record field is one 16-bit word.
constexpr std::size_t FIELD_BYTES = sizeof(Le16);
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

// "field_0 = " -> "field_0": a dump label without its equals sign.
std::string fieldName(std::string_view label) {
  return std::string(label.substr(0, label.find_first_of(" =")));
}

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
    parts.push_back({fieldName(f.label), f.offset, FIELD_BYTES, f.show});
    next = f.offset + FIELD_BYTES;
  }
  gap(sizeof(Record));
  return parts;
}

// A block's name from its dump label: "--- buf7:" -> "buf7".
std::string_view blockName(std::string_view label) {
  std::string_view l = label;
  l.remove_prefix(l.find_first_not_of("- "));
  return l.substr(0, l.find(':'));
}

// One file as compared: its bytes, zeros past their end, and where its
// pieces lie by its own counts.
struct Side {
  const WorldBytes& file;
  std::uint16_t buf4count = 0;
  std::uint16_t buf6count = 0;
  std::uint64_t buf4 = 0, buf6countAt = 0, buf6 = 0, blocks = 0, need = 0;

  explicit Side(const WorldBytes& f) : file(f) {
    buf4 = std::size(HEADER_WORDS) * WORD;
    buf4count = word(WORD);  // the second header word
    buf6countAt = buf4 + sizeof(Buf4Item) * buf4count;
    buf6count = word(buf6countAt);
    buf6 = buf6countAt + WORD;
    blocks = buf6 + sizeof(Buf6Item) * buf6count;
    need = FIXED_BYTES + sizeof(Buf4Item) * buf4count + sizeof(Buf6Item) * buf6count;
  }
  std::uint8_t at(std::uint64_t p) const { return p < file.size ? file.data[p] : 0; }
  std::uint16_t word(std::uint64_t p) const {
    return static_cast<std::uint16_t>(at(p) | at(p + 1) << 8);
  }
  // Whether the file holds all of [p, p + n).
  bool holds(std::uint64_t p, std::uint64_t n) const {
    return p <= file.size && n <= file.size - p;
  }
  // The bytes after the layout.
  std::uint64_t trailing() const { return file.size > need ? file.size - need : 0; }
};

bool sameBytes(const Side& a, std::uint64_t pa, const Side& b, std::uint64_t pb, std::size_t n) {
  if (a.holds(pa, n) && b.holds(pb, n))
    return std::memcmp(a.file.data + pa, b.file.data + pb, n) == 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (a.at(pa + i) != b.at(pb + i)) return false;
  }
  return true;
}

class Comparison {
 public:
  Comparison(const WorldBytes& a, const WorldBytes& b, common::Output& out)
      : a_(a), b_(b), out_(out) {}

  DiffStatus run() {
    for (const Side* s : {&a_, &b_}) {
      if (s->file.size < s->need) {
        line_.clear().shown(s->file.path).text(" ends early: 0x").hex(s->file.size);
        emit(line_.text(" of 0x").hex(s->need).text(" bytes"));
      }
    }
    for (std::size_t k = 0; k < std::size(HEADER_WORDS); ++k) {
      headerWord(HEADER_WORDS[k], k * WORD, k * WORD);
    }
    static const std::vector<Part> buf4 = partsOf<Buf4Item>(BUF4_FIELDS);
    static const std::vector<Part> buf6 = partsOf<Buf6Item>(BUF6_FIELDS);
    records("buf4", buf4, sizeof(Buf4Item), a_.buf4, a_.buf4count, b_.buf4, b_.buf4count);
    headerWord("buf6count", a_.buf6countAt, b_.buf6countAt);
    records("buf6", buf6, sizeof(Buf6Item), a_.buf6, a_.buf6count, b_.buf6, b_.buf6count);
    std::uint64_t within = 0;
    for (const Block& block : BLOCKS) {
      runs(blockName(block.label), a_.blocks + within, b_.blocks + within, block.size);
      within += block.size;
    }
    const std::uint64_t trail_a = a_.trailing(), trail_b = b_.trailing();
    runs("after buf11", a_.need, b_.need, std::min(trail_a, trail_b));
    if (trail_a != trail_b) {
      at(line_.clear().text("after buf11 @ "), a_.need, b_.need).text(": 0x").hex(trail_a);
      emit(line_.text(" -> 0x").hex(trail_b).text(" bytes"));
    }
    return out_.lost() ? TROUBLE : DIFFERENT;
  }

 private:
  // "0x<pa>", or "0x<pa>/0x<pb>" where the offsets differ.
  static Line& at(Line& line, std::uint64_t pa, std::uint64_t pb) {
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
      line.hexByte(s.at(p + i));
    }
    if (n > shown) line.text(" ...");
  }

  // A part's bytes at `p`: as hexStr text where it is a value, else as bytes.
  static void value(Line& line, const Side& s, std::uint64_t p, std::size_t size,
                    Field::Show show) {
    const std::uint16_t w = s.word(p);
    if (show == Field::Show::signed_value) {
      line.text(hexStr(static_cast<std::int16_t>(w)));
    } else if (show == Field::Show::unsigned_value) {
      line.text(hexStr(w));
    } else {
      bytes(line, s, p, size);
    }
  }

  // Lost output writes nothing more: run() tells it by the output's latch.
  void emit(Line& line) { (void)out_.emit(line); }

  void headerWord(std::string_view name, std::uint64_t pa, std::uint64_t pb) {
    if (a_.word(pa) == b_.word(pb)) return;
    at(line_.clear().text(name).text(" @ "), pa, pb).text(": ");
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
        line_.clear().text(list).text(" item 0x").hex(i).chr(' ').text(part.name).text(" @ ");
        at(line_, pa, pb).text(": ");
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
    line_.clear().text(list);
    if (count - both == 1) {
      line_.text(" item 0x").hex(both);
    } else {
      line_.text(" items 0x").hex(both).text(" to 0x").hex(count - 1u);
    }
    line_.text(" @ 0x").hex((a_longer ? base_a : base_b) + both * std::uint64_t{size});
    emit(line_.text(": only in ").shown(longer.file.path));
  }

  // Each run of differing bytes among the `n` at `pa` in a and `pb` in b.
  void runs(std::string_view name, std::uint64_t pa, std::uint64_t pb, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n && !out_.lost();) {
      if (a_.at(pa + i) == b_.at(pb + i)) {
        ++i;
        continue;
      }
      std::uint64_t end = i + 1;
      while (end < n && a_.at(pa + end) != b_.at(pb + end)) ++end;
      line_.clear().text(name).text(" ").text(runName(i, end - 1)).text(" @ ");
      at(line_, pa + i, pb + i).text(": ");
      bytes(line_, a_, pa + i, end - i);
      line_.text(" -> ");
      bytes(line_, b_, pb + i, end - i);
      emit(line_);
      i = end;
    }
  }

  const Side a_, b_;
  common::Output& out_;
  Line line_;
};

}  // namespace

DiffStatus diffWorlds(const WorldBytes& a, const WorldBytes& b, common::Output& out) {
  if (a.size == b.size && (a.size == 0 || std::memcmp(a.data, b.data, a.size) == 0)) return SAME;
  return Comparison(a, b, out).run();
}

}  // namespace mapsift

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

class Comparison {
 public:
  Comparison(const WorldBytes& a, const WorldBytes& b, common::Output& out)
      : a_(a), b_(b), out_(out) {}

  DiffStatus run() {
    for (const Side* s : {&a_, &b_}) {
      if (s->input.size < s->layout.end) {
        line_.clear().shown(s->path).text(" ends early: 0x").hex(s->input.size);
        emit(line_.text(" of 0x").hex(s->layout.end).text(" bytes"));
      }
    }
    for (std::size_t k = 0; k < std::size(HEADER_WORDS); ++k) {
      headerWord(HEADER_WORDS[k], headerWordAt(k), headerWordAt(k));
    }
    static const std::vector<Part> buf4 = partsOf<Buf4Item>(BUF4_FIELDS);
    static const std::vector<Part> buf6 = partsOf<Buf6Item>(BUF6_FIELDS);
    const WorldLayout& la = a_.layout;
    const WorldLayout& lb = b_.layout;
    records("buf4", buf4, sizeof(Buf4Item), la.buf4, la.buf4count, lb.buf4, lb.buf4count);
    headerWord("buf6count", la.buf6count_at, lb.buf6count_at);
    records("buf6", buf6, sizeof(Buf6Item), la.buf6, la.buf6count, lb.buf6, lb.buf6count);
    for (std::size_t k = 0; k < BLOCK_COUNT; ++k) {
      runs(BLOCKS[k].name, la.blocks[k], lb.blocks[k], BLOCKS[k].size);
    }
    const std::uint64_t trail_a = a_.trailing(), trail_b = b_.trailing();
    runs("after buf11", la.end, lb.end, std::min(trail_a, trail_b));
    if (trail_a != trail_b) {
      offsets(line_.clear().text("after buf11 @ "), la.end, lb.end).text(": 0x").hex(trail_a);
      emit(line_.text(" -> 0x").hex(trail_b).text(" bytes"));
    }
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

  // Lost output writes nothing more: run() tells it by the output's latch.
  void emit(Line& line) { (void)out_.emit(line); }

  void headerWord(std::string_view name, std::uint64_t pa, std::uint64_t pb) {
    if (a_.input.le16At(pa) == b_.input.le16At(pb)) return;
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
    line_.clear().text(list);
    if (count - both == 1) {
      line_.text(" item 0x").hex(both);
    } else {
      line_.text(" items 0x").hex(both).text(" to 0x").hex(count - 1u);
    }
    line_.text(" @ 0x").hex((a_longer ? base_a : base_b) + both * std::uint64_t{size});
    emit(line_.text(": only in ").shown(longer.path));
  }

  // Each run of differing bytes among the `n` at `pa` in a and `pb` in b.
  void runs(std::string_view name, std::uint64_t pa, std::uint64_t pb, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n && !out_.lost();) {
      if (a_.input.byteAt(pa + i) == b_.input.byteAt(pb + i)) {
        ++i;
        continue;
      }
      std::uint64_t end = i + 1;
      while (end < n && a_.input.byteAt(pa + end) != b_.input.byteAt(pb + end)) ++end;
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
  Line line_;
};

}  // namespace

DiffStatus diffWorlds(const WorldBytes& a, const WorldBytes& b, common::Output& out) {
  const common::Input& ia = a.input;
  const common::Input& ib = b.input;
  if (ia.size == ib.size && (ia.size == 0 || std::memcmp(ia.bytes.get(), ib.bytes.get(), ia.size) == 0)) {
    return SAME;
  }
  return Comparison(a, b, out).run();
}

}  // namespace mapsift

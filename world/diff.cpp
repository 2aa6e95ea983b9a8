#include "diff.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "diff_printer.h"
#include "le16.h"
#include "line.h"
#include "world.h"

namespace mapsift {

namespace {

using common::Le16;
using common::Line;

constexpr std::size_t WORD = sizeof(Le16);

// One part of a record as compared: a named field, or a run of bytes the
// dump never shows, named by its offsets in the record ("+0x6..0x7").
struct Part {
  std::string name;
  std::size_t offset;
  std::size_t size;
  Field::Show show;
};

// The parts of a record of `list` in record order: its named fields from
// the dump's table, and the gaps between and after them.
std::vector<Part> partsOf(const RecordList& list) {
  std::vector<Part> parts;
  std::size_t next = 0;
  const auto gap = [&](std::size_t end) {
    if (end <= next) return;
    Line name;
    putRunName(name, next, end - 1);
    parts.push_back({std::string(name.view()), next, end - next, Field::Show::dump});
  };
  for (const Field& f : list.fields) {
    gap(f.offset);
    parts.push_back({std::string(f.name), f.offset, FIELD_BYTES, f.show});
    next = f.offset + FIELD_BYTES;
  }
  gap(list.size);
  return parts;
}

const std::vector<Part>& partsOf(List list) {
  static const std::vector<Part> parts[] = {partsOf(RECORD_LISTS[0]), partsOf(RECORD_LISTS[1])};
  static_assert(std::size(RECORD_LISTS) == 2);
  return parts[static_cast<std::size_t>(list)];
}

// One file as compared: which it is, its path, its bytes, zeros past their
// end, and where its pieces lie by its own counts.
struct File {
  Which which;
  std::string_view path;
  const common::Input& input;
  WorldLayout layout;

  File(Which w, const WorldBytes& f)
      : which(w), path(f.path), input(f.input), layout(layoutOf(f.input)) {}
  // The bytes after the layout.
  std::uint64_t trailing() const { return input.size > layout.end ? input.size - layout.end : 0; }
  // The part of `size` bytes at `p`, shown as `show`.
  Side side(std::uint64_t p, std::size_t size, Field::Show show) const {
    const std::int32_t number = show == Field::Show::dump ? 0 : fieldNumber(show, input.le16At(p));
    return {{input, p, size}, show, number};
  }
};

bool sameBytes(const File& a, std::uint64_t pa, const File& b, std::uint64_t pb, std::size_t n) {
  if (a.input.holds(pa, n) && b.input.holds(pb, n))
    return std::memcmp(a.input.bytes.get() + pa, b.input.bytes.get() + pb, n) == 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (a.input.byteAt(pa + i) != b.input.byteAt(pb + i)) return false;
  }
  return true;
}

// The comparison of two files that differ. Each event's answer is kept in
// stands_: the loops stop once output is lost.
class Comparison {
 public:
  Comparison(const WorldBytes& a, const WorldBytes& b, DiffPrinter& p)
      : a_(Which::a, a), b_(Which::b, b), p_(p) {}

  DiffStatus run() {
    for (const File* f : {&a_, &b_}) {
      if (f->input.size >= f->layout.end) continue;
      stands_ = p_.endsEarly(f->which, f->path, f->input.size, f->layout.end);
    }
    stands_ = p_.beginDifferences();
    for (std::size_t k = 0; k < std::size(HEADER_WORDS); ++k) {
      headerWord("header", HEADER_WORDS[k], headerWordAt(k), headerWordAt(k));
    }
    const WorldLayout& la = a_.layout;
    const WorldLayout& lb = b_.layout;
    records(List::buf4, la.buf4, la.buf4count, lb.buf4, lb.buf4count);
    headerWord("buf6count", "buf6count", la.buf6count_at, lb.buf6count_at);
    records(List::buf6, la.buf6, la.buf6count, lb.buf6, lb.buf6count);
    for (std::size_t k = 0; k < BLOCK_COUNT; ++k) {
      runs(BLOCKS[k].name, BLOCKS[k].name, la.blocks[k], lb.blocks[k], BLOCKS[k].size);
    }
    const std::uint64_t trail_a = a_.trailing(), trail_b = b_.trailing();
    runs("after", "after buf11", la.end, lb.end, std::min(trail_a, trail_b));
    if (trail_a != trail_b) stands_ = p_.trailing(la.end, lb.end, trail_a, trail_b);
    stands_ = p_.endDifferences();
    return stands_ ? DIFFERENT : TROUBLE;
  }

 private:
  // A header word, or buf6count.
  void headerWord(std::string_view where, std::string_view name, std::uint64_t pa,
                  std::uint64_t pb) {
    if (a_.input.le16At(pa) == b_.input.le16At(pb)) return;
    stands_ = p_.word(where, name, a_.side(pa, WORD, Field::Show::unsigned_value),
                      b_.side(pb, WORD, Field::Show::unsigned_value));
  }

  // The records both files hold, part by part; then those that one holds.
  void records(List list, std::uint64_t base_a, std::uint16_t count_a, std::uint64_t base_b,
               std::uint16_t count_b) {
    const std::size_t size = recordList(list).size;
    const std::uint16_t both = std::min(count_a, count_b);
    for (std::uint64_t i = 0; i < both && stands_; ++i) {
      const std::uint64_t ra = base_a + i * size, rb = base_b + i * size;
      if (sameBytes(a_, ra, b_, rb, size)) continue;
      for (const Part& part : partsOf(list)) {
        const std::uint64_t pa = ra + part.offset, pb = rb + part.offset;
        if (sameBytes(a_, pa, b_, pb, part.size)) continue;
        stands_ = p_.part(list, part.name, i, a_.side(pa, part.size, part.show),
                          b_.side(pb, part.size, part.show));
      }
    }
    const bool a_longer = count_a > count_b;
    const File& longer = a_longer ? a_ : b_;
    const std::uint16_t count = a_longer ? count_a : count_b;
    if (count == both) return;
    const std::uint64_t at = (a_longer ? base_a : base_b) + both * std::uint64_t{size};
    const Bytes held{longer.input, at, (count - both) * std::uint64_t{size}};
    stands_ = p_.onlyIn(list, both, count - 1u, longer.which, longer.path, held);
  }

  // Each run of differing bytes among the `n` at `pa` in a and `pb` in b.
  void runs(std::string_view where, std::string_view name, std::uint64_t pa, std::uint64_t pb,
            std::uint64_t n) {
    for (std::uint64_t i = 0; i < n && stands_;) {
      if (a_.input.byteAt(pa + i) == b_.input.byteAt(pb + i)) {
        ++i;
        continue;
      }
      std::uint64_t end = i + 1;
      while (end < n && a_.input.byteAt(pa + end) != b_.input.byteAt(pb + end)) ++end;
      stands_ =
          p_.run(where, name, i, end - 1, {a_.input, pa + i, end - i}, {b_.input, pb + i, end - i});
      i = end;
    }
  }

  const File a_, b_;
  DiffPrinter& p_;
  bool stands_ = true;
};

}  // namespace

DiffStatus diffWorlds(const WorldBytes& a, const WorldBytes& b, DiffPrinter& p) {
  const common::Input& ia = a.input;
  const common::Input& ib = b.input;
  const bool same = ia.size == ib.size &&
                    (ia.size == 0 || std::memcmp(ia.bytes.get(), ib.bytes.get(), ia.size) == 0);
  if (!p.same(same)) return TROUBLE;
  if (!same) return Comparison(a, b, p).run();
  // Equal bytes: no file ends early apart from the other, and no difference.
  return p.beginDifferences() && p.endDifferences() ? SAME : TROUBLE;
}

}  // namespace mapsift

// The fuzz target's comparison of --find's search with the brute force
// (fuzz/find_brute.h), run in ctest: on the fuzz target's seeds, each read a
// few bytes at a time and whole, and on a few hundred small EXEs drawn from a
// fixed seed, shaped to hold what the search has fast paths for: runs of
// stubs holding the table (whole, in part, damaged, in another segment),
// runs of one stub repeated, plain 0xEA bytes, and a DOS header whose
// relocation entries name stubs, some past the file's end.
#include "find_brute.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "find.h"
#include "overlay.h"

namespace {

struct Case {
  std::vector<std::uint8_t> exe;
  std::uint64_t first_slot = 0;
  std::vector<std::uint16_t> table;
};

// The search of the case's EXE, `chunk` bytes a read, against the brute
// force; empty where they agree.
std::string compare(const Case& c, std::size_t chunk) {
  const findbrute::Exe e{c.exe.data(), c.exe.size()};
  const findbrute::Layout l = findbrute::layoutOf(e);
  const farlink::Search fast = farlink::searchStubs(c.exe, c.first_slot, c.table, chunk);
  return findbrute::disagreement(fast, findbrute::bruteForce(e, l, c.first_slot, c.table),
                                 findbrute::nearMissesOf(e, c.first_slot, c.table.size()), l);
}

// A seed of the fuzz target: 2 bytes the overlay's length m, m bytes the
// overlay, the rest the EXE; false where the overlay holds no jump table.
bool caseOf(const std::vector<std::uint8_t>& data, Case& c) {
  if (data.size() < 2) return false;
  const std::size_t m = data[0] | std::size_t{data[1]} << 8;
  if (m > data.size() - 2) return false;
  farlink::OverlayFile file{{std::make_unique<std::uint8_t[]>(m ? m : 1), m}};
  std::copy_n(data.begin() + 2, m, file.input.bytes.get());
  farlink::OvlHeader header{};
  std::vector<farlink::JumpEntry> entries;
  if (!farlink::readHeaders(file, header) || !farlink::readJumpTable(file, header, entries) ||
      entries.empty()) {
    return false;
  }
  c.first_slot = header.first_slot.value();
  for (const auto& entry : entries) c.table.push_back(entry.offset);
  c.exe.assign(data.begin() + 2 + static_cast<std::ptrdiff_t>(m), data.end());
  return true;
}

TEST(FindBruteForce, AgreesOnTheFuzzSeeds) {
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(FIND_FUZZ_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in), {}};
    Case c;
    if (!caseOf(data, c)) continue;
    ++seeds;
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{7},
                                    std::size_t{1} + data.size() % 61, farlink::READ_CHUNK}) {
      EXPECT_EQ(compare(c, chunk), "") << entry.path() << ", " << chunk << " bytes a read";
    }
  }
  EXPECT_GE(seeds, 3);
}

class Draw {
 public:
  explicit Draw(std::uint64_t seed) : random_(seed) {}
  std::uint64_t below(std::uint64_t n) { return random_() % n; }
  bool oneIn(std::uint64_t n) { return below(n) == 0; }
  std::uint8_t byte() { return static_cast<std::uint8_t>(random_()); }

 private:
  std::mt19937_64 random_;
};

void putWord(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t word) {
  if (at + 2 > b.size()) return;
  b[at] = static_cast<std::uint8_t>(word);
  b[at + 1] = static_cast<std::uint8_t>(word >> 8);
}

// A run of stubs from slot `from` of the table on, each offset the table's
// (now and then another), their segment one (now and then another).
void appendRun(Draw& d, const Case& c, std::vector<std::uint8_t>& b, std::uint64_t stubs) {
  const std::uint64_t from = d.below(c.first_slot + c.table.size() + 1);
  const std::uint16_t segment = static_cast<std::uint16_t>(d.oneIn(3) ? 0xeaea : d.below(3));
  for (std::uint64_t k = 0; k < stubs; ++k) {
    const std::uint64_t slot = from + k;
    std::uint64_t offset = slot >= c.first_slot && slot - c.first_slot < c.table.size()
                               ? c.table[slot - c.first_slot]
                               : c.table[slot % c.table.size()];
    if (d.oneIn(12)) offset = c.table[d.below(c.table.size())];
    const std::size_t at = b.size();
    b.resize(at + 5);
    b[at] = d.oneIn(40) ? d.byte() : std::uint8_t{0xea};
    putWord(b, at + 1, offset);
    putWord(b, at + 3, d.oneIn(15) ? d.below(4) : segment);
  }
}

// A DOS header at the front whose relocation entries name the segment words
// of stubs (and now and then other words, or words past the end).
void addHeader(Draw& d, std::vector<std::uint8_t>& b) {
  if (b.size() < 28) b.resize(28);
  const bool zm = d.oneIn(4);
  b[0] = zm ? 'Z' : 'M';
  b[1] = zm ? 'M' : 'Z';
  const std::uint64_t paragraphs = d.below(4);
  const std::uint64_t image = paragraphs * 16;
  const std::uint64_t table = 28 + d.below(20);
  const std::uint64_t count = d.below(60);
  putWord(b, 6, count);
  putWord(b, 8, paragraphs);
  putWord(b, 0x18, table);
  std::vector<std::uint64_t> stubs;
  for (std::size_t p = 0; p < b.size(); ++p) {
    if (b[p] == 0xea && p + 3 >= image) stubs.push_back(p);
  }
  for (std::uint64_t k = 0; k < count; ++k) {
    std::uint64_t word = d.below(b.size() + 40);
    if (!stubs.empty() && !d.oneIn(5)) word = stubs[d.below(stubs.size())] + 3;
    const std::uint64_t rel = word >= image ? word - image : 0;
    const std::uint64_t segment = std::min<std::uint64_t>(d.below(rel / 16 + 1), 0xffff);
    putWord(b, table + 4 * k, std::min<std::uint64_t>(rel - 16 * segment, 0xffff));
    putWord(b, table + 4 * k + 2, segment);
  }
}

Case drawCase(Draw& d) {
  Case c;
  c.first_slot = d.oneIn(8) ? d.below(400) : d.below(14);
  const std::uint64_t j = d.oneIn(5) ? 1 + d.below(30) : 1 + d.below(6);
  const std::uint16_t alphabet[] = {0x10, 0x20, 0xeaea, 0x30};
  const std::uint64_t letters = 1 + d.below(4);
  for (std::uint64_t k = 0; k < j; ++k) c.table.push_back(alphabet[d.below(letters)]);
  const std::uint64_t size = d.below(std::min<std::uint64_t>(4000, 20000 / j) + 1);
  std::vector<std::uint8_t>& b = c.exe;
  while (b.size() < size) {
    switch (d.below(4)) {
      case 0:
        for (std::uint64_t n = d.below(40); n > 0; --n) b.push_back(d.byte());
        break;
      case 1:
        appendRun(d, c, b, d.below(c.first_slot + j + 6));
        break;
      case 2:
        b.insert(b.end(), d.below(80), 0xea);
        break;
      default:
        for (std::uint64_t n = d.below(30); n > 0; --n) {
          b.insert(b.end(), {0xea, static_cast<std::uint8_t>(c.table[0]),
                             static_cast<std::uint8_t>(c.table[0] >> 8), 0, 0});
        }
        break;
    }
  }
  b.resize(size);
  if (d.oneIn(3)) addHeader(d, b);
  return c;
}

TEST(FindBruteForce, AgreesOnDrawnExes) {
  Draw d(0x5eed);
  for (int i = 0; i < 400; ++i) {
    const Case c = drawCase(d);
    const std::size_t chunk = d.oneIn(4) ? 1 + d.below(5000) : 1 + d.below(61);
    EXPECT_EQ(compare(c, chunk), "")
        << "case " << i << ": " << c.exe.size() << " bytes, slot " << c.first_slot << ", "
        << c.table.size() << " offsets, " << chunk << " bytes a read";
  }
}

}  // namespace

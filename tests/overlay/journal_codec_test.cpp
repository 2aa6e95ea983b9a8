// The rollback journal's codec, in process: encodeJournal() and
// decodeJournal() against bytes laid out by hand from the layout in
// journal.h, the round trip of every field, and each journal decode refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fixture.h"
#include "journal.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using farlink::decodeJournal;
using farlink::encodeJournal;
using farlink::Journal;

// `count` far-jump stubs (0xEA, offset, segment), each different.
Bytes stubs(std::size_t count, std::uint8_t salt) {
  Bytes t;
  for (std::size_t i = 0; i < count; ++i) {
    const auto k = static_cast<std::uint8_t>(i * 7 + salt);
    t.insert(t.end(), {0xea, k, static_cast<std::uint8_t>(k + 1), static_cast<std::uint8_t>(k + 2),
                       static_cast<std::uint8_t>(k + 3)});
  }
  return t;
}

// A journal whose words use every byte, so a swapped or short word shows.
Journal journalOf(std::string name, std::size_t count) {
  Journal j;
  j.device = 0x0102030405060708u;
  j.inode = 0xf1e2d3c4b5a69788u;
  j.exe_size = 0x00000001'80000003u;
  j.table_offset = 0x0000000'7fff0011u;
  j.name = std::move(name);
  j.original = stubs(count, 0x10);
  j.patched = stubs(count, 0x90);
  return j;
}

// Writes `v` as `n` little-endian bytes at `at` of `b`.
void putLe(Bytes& b, std::size_t at, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i)
    b.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v >> (8 * i));
}

// The zlib CRC-32 of `b`, bit by bit (the test's own, not the codec's).
std::uint32_t crcOf(const Bytes& b, std::size_t n) {
  return fixture::crc32(std::string(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)));
}

// Sets the CRC-32 of `b` (its last 4 bytes) to that of every byte before it.
void reseal(Bytes& b) {
  putLe(b, b.size() - 4, crcOf(b, b.size() - 4), 4);
}

// A journal's bytes, each field at its offset as journal.h lays it out; with
// `v1`, 1.2.0's FLJRNL01, which has no patched table.
Bytes layout(const Journal& j, bool v1 = false) {
  const std::size_t n = j.name.size();
  const std::size_t t = j.original.size();
  Bytes b(46 + n + (v1 ? 1 : 2) * t + 4, 0xcc);
  std::memcpy(b.data(), v1 ? "FLJRNL01" : "FLJRNL02", 8);
  putLe(b, 8, j.device, 8);
  putLe(b, 16, j.inode, 8);
  putLe(b, 24, j.exe_size, 8);
  putLe(b, 32, j.table_offset, 8);
  putLe(b, 40, t, 4);
  putLe(b, 44, n, 2);
  for (std::size_t i = 0; i < n; ++i) b.at(46 + i) = static_cast<std::uint8_t>(j.name[i]);
  for (std::size_t i = 0; i < t; ++i) b.at(46 + n + i) = j.original[i];
  if (!v1) {
    for (std::size_t i = 0; i < t; ++i) b.at(46 + n + t + i) = j.patched->at(i);
  }
  reseal(b);
  return b;
}

void expectSame(const std::optional<Journal>& got, const Journal& want) {
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->device, want.device);
  EXPECT_EQ(got->inode, want.inode);
  EXPECT_EQ(got->exe_size, want.exe_size);
  EXPECT_EQ(got->table_offset, want.table_offset);
  EXPECT_EQ(got->name, want.name);
  EXPECT_EQ(got->original, want.original);
  EXPECT_EQ(got->patched, want.patched);
}

struct Case {
  const char* what;
  std::string name;
  std::size_t stubs;
};

std::vector<Case> cases() {
  return {
      {"an empty name, no stubs", "", 0},
      {"an empty name, one stub", "", 1},
      {"a short name, one stub", "game.exe", 1},
      {"a short name, several stubs", "GAME.EXE", 6},
      {"the longest name, several stubs", std::string(255, 'n'), 9},
      {"a name of odd bytes", std::string("a\0b\xff\n", 5), 3},
  };
}

TEST(JournalCodec, RoundTripsEveryField) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const Journal j = journalOf(c.name, c.stubs);
    const Bytes b = encodeJournal(j);
    EXPECT_EQ(b.size(), farlink::journalSize(c.name.size(), 5 * c.stubs));
    expectSame(decodeJournal(b.data(), b.size()), j);
  }
}

TEST(JournalCodec, EncodesTheDocumentedLayout) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const Journal j = journalOf(c.name, c.stubs);
    EXPECT_EQ(encodeJournal(j), layout(j));
  }
}

// The slicing-by-eight CRC against zlib's check value and the bitwise one,
// for every length around its eight-byte steps.
TEST(JournalCodec, Crc32IsZlibs) {
  const std::string check = "123456789";
  EXPECT_EQ(farlink::crc32(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()),
            0xcbf43926u);
  Bytes b;
  for (std::size_t n = 0; n <= 40; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(farlink::crc32(b.data(), b.size()), crcOf(b, b.size()));
    b.push_back(static_cast<std::uint8_t>(n * 37 + 1));
  }
}

// 1.2.0's journals, without the patched table, are still read.
TEST(JournalCodec, ReadsFljrnl01) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    Journal j = journalOf(c.name, c.stubs);
    const Bytes b = layout(j, true);
    j.patched.reset();
    expectSame(decodeJournal(b.data(), b.size()), j);
  }
}

// Every shorter prefix of a whole journal, of either format, is refused.
TEST(JournalCodec, RefusesEveryTruncation) {
  for (const bool v1 : {false, true}) {
    SCOPED_TRACE(v1 ? "FLJRNL01" : "FLJRNL02");
    const Bytes b = layout(journalOf("game.exe", 3), v1);
    for (std::size_t size = 0; size < b.size(); ++size) {
      SCOPED_TRACE(size);
      const Bytes cut(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(size));
      EXPECT_FALSE(decodeJournal(cut.data(), cut.size()).has_value());
    }
  }
}

// A flipped bit in any byte the CRC covers, or in the CRC itself, is
// refused, in either format.
TEST(JournalCodec, RefusesEveryFlippedByte) {
  for (const bool v1 : {false, true}) {
    SCOPED_TRACE(v1 ? "FLJRNL01" : "FLJRNL02");
    const Bytes b = layout(journalOf("game.exe", 3), v1);
    for (std::size_t at = 0; at < b.size(); ++at) {
      for (const std::uint8_t bit : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
        SCOPED_TRACE(testing::Message() << "byte " << at << " bit " << int{bit});
        Bytes flipped = b;
        flipped[at] ^= bit;
        EXPECT_FALSE(decodeJournal(flipped.data(), flipped.size()).has_value());
      }
    }
  }
}

// Journals whose CRC is right but whose header does not describe them: each
// one a way decode must refuse.
TEST(JournalCodec, RefusesWhatItsHeaderDoesNotDescribe) {
  struct Refusal {
    const char* what;
    std::function<void(Bytes&)> spoil;
  };
  const std::vector<Refusal> refusals = {
      {"another magic", [](Bytes& b) { std::memcpy(b.data(), "FLJRNL03", 8); }},
      {"the magic in lower case", [](Bytes& b) { std::memcpy(b.data(), "fljrnl02", 8); }},
      {"no magic at all", [](Bytes& b) { std::memset(b.data(), 0, 8); }},
      {"a name length one past the end", [](Bytes& b) { putLe(b, 44, 9, 2); }},
      {"a name length of 0xffff", [](Bytes& b) { putLe(b, 44, 0xffff, 2); }},
      {"a name length one short", [](Bytes& b) { putLe(b, 44, 7, 2); }},
      {"a table length one past the end", [](Bytes& b) { putLe(b, 40, 16, 4); }},
      {"a table length of 0xffffffff", [](Bytes& b) { putLe(b, 40, 0xffffffffu, 4); }},
      {"a table length one short", [](Bytes& b) { putLe(b, 40, 14, 4); }},
      {"a byte after the CRC", [](Bytes& b) { b.push_back(0); }},
      {"FLJRNL02 with one table only", [](Bytes& b) { b.erase(b.end() - 4 - 15, b.end() - 4); }},
      {"FLJRNL01 with two tables", [](Bytes& b) { std::memcpy(b.data(), "FLJRNL01", 8); }},
  };
  const Bytes whole = layout(journalOf("game.exe", 3));
  ASSERT_TRUE(decodeJournal(whole.data(), whole.size()).has_value());
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    Bytes b = whole;
    r.spoil(b);
    reseal(b);
    EXPECT_FALSE(decodeJournal(b.data(), b.size()).has_value());
  }
}

// Decode checks the framing only: a table that is not whole stubs, or whose
// stubs do not begin with 0xEA, is read, and refused later by the rollback,
// which compares it with the EXE.
TEST(JournalCodec, LeavesTheStubsToTheRollback) {
  Journal j = journalOf("game.exe", 0);
  j.original = {0x90, 0xea, 1, 2, 3, 4, 5};
  j.patched = Bytes{0xea, 0, 0, 0, 0, 0, 0};
  const Bytes b = layout(j);
  EXPECT_EQ(encodeJournal(j), b);
  expectSame(decodeJournal(b.data(), b.size()), j);
}

// A journal given no patched table, or a shorter one, reads no further than
// it holds: zeros stand in for the rest (under the sanitizers a read past it
// would end the test).
TEST(JournalCodec, PatchedTableShortOrMissingIsZeros) {
  for (const std::optional<Bytes>& patched : {std::optional<Bytes>(), std::optional(Bytes{0xea})}) {
    Journal j = journalOf("game.exe", 2);
    j.patched = patched;
    Journal whole = j;
    whole.patched = Bytes(j.original.size(), 0);
    if (patched) whole.patched->front() = 0xea;
    EXPECT_EQ(encodeJournal(j), layout(whole));
  }
}

}  // namespace

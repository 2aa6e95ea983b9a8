// The world file (.wld): pieces back to back from offset 0, no gaps, every
// word little-endian. With R = 10 + 16 * buf4count + 36 * buf6count:
//
//   offset              bytes              piece
//   0                   2                  buf1
//   2                   2                  buf4count (the second word, not the fourth)
//   4                   2                  buf2
//   6                   2                  buf3
//   8                   16 * buf4count     buf4: Buf4Item records
//   8 + 16 * buf4count  2                  buf6count
//   10 + 16 * buf4count 36 * buf6count     buf6: Buf6Item records
//   R                   100, 100, 100      buf7, buf8, buf9
//   R + 300             256                buf10
//   R + 556             750                buf11
//   R + 1306            -                  never read
//
// There is no buf5. Record fields are named after their offset in hex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "input.h"
#include "le16.h"

namespace mapsift {

using common::Le16;

class DumpPrinter;

// The four header words at the start of the file, in file order, one 16-bit
// word each: their names, and where they lie.
inline constexpr std::string_view HEADER_WORDS[] = {"buf1", "buf4count", "buf2", "buf3"};
inline constexpr std::size_t HEADER_BYTES = std::size(HEADER_WORDS) * sizeof(Le16);
constexpr std::uint64_t headerWordAt(std::size_t k) {
  return k * sizeof(Le16);
}
// buf4count is the second word.
inline constexpr std::uint64_t BUF4COUNT_AT = headerWordAt(1);

struct Buf4Item {
  Le16 field_0;
  Le16 field_2;
  std::uint8_t field_4[2];
  std::uint8_t unnamed_6[2];
  std::uint8_t field_8[2];  // signed 16-bit, shown as a dump
  std::uint8_t unnamed_A[6];
};
static_assert(sizeof(Buf4Item) == 16);

struct Buf6Item {
  Le16 field_0;  // signed here, unlike Buf4Item's
  Le16 field_2;
  std::uint8_t field_4[2];
  std::uint8_t unnamed_6[16];
  Le16 field_16;             // signed
  std::uint8_t field_18[2];  // signed 16-bit, shown as a dump
  std::uint8_t unnamed_1A[2];
  std::uint8_t field_1C[2];
  std::uint8_t unnamed_1E[6];
};
static_assert(sizeof(Buf6Item) == 36);
static_assert(offsetof(Buf6Item, field_16) == 0x16);
static_assert(offsetof(Buf6Item, field_1C) == 0x1c);

// How each named record field is shown, one line each in this order, under
// its label: its name and " = ", cut to ten characters, so that "field_16 =",
// "field_18 =" and "field_1C =" have no blank after the "=".
struct Field {
  enum class Show { unsigned_value, signed_value, dump };  // hexStr, hexStr, hexDump
  std::string_view name;
  std::string_view label;
  std::size_t offset;
  Show show;
};
inline constexpr std::size_t FIELD_LABEL_LENGTH = 10;
inline constexpr Field BUF4_FIELDS[] = {
    {"field_0", "field_0 = ", offsetof(Buf4Item, field_0), Field::Show::unsigned_value},
    {"field_2", "field_2 = ", offsetof(Buf4Item, field_2), Field::Show::unsigned_value},
    {"field_4", "field_4 = ", offsetof(Buf4Item, field_4), Field::Show::dump},
    {"field_8", "field_8 = ", offsetof(Buf4Item, field_8), Field::Show::dump},
};
inline constexpr Field BUF6_FIELDS[] = {
    {"field_0", "field_0 = ", offsetof(Buf6Item, field_0), Field::Show::signed_value},
    {"field_2", "field_2 = ", offsetof(Buf6Item, field_2), Field::Show::unsigned_value},
    {"field_4", "field_4 = ", offsetof(Buf6Item, field_4), Field::Show::dump},
    {"field_16", "field_16 =", offsetof(Buf6Item, field_16), Field::Show::signed_value},
    {"field_18", "field_18 =", offsetof(Buf6Item, field_18), Field::Show::dump},
    {"field_1C", "field_1C =", offsetof(Buf6Item, field_1C), Field::Show::dump},
};
// Every named field is one 16-bit word.
inline constexpr std::size_t FIELD_BYTES = sizeof(Le16);

// Every label its name and " = " cut to the length the dump relies on (it
// copies that many bytes).
constexpr bool labelsOfLength(std::span<const Field> fields) {
  for (const Field& f : fields) {
    if (f.label.size() != FIELD_LABEL_LENGTH) return false;
    const std::string_view tail = " = ";
    for (std::size_t i = 0; i < FIELD_LABEL_LENGTH; ++i) {
      const char want = i < f.name.size() ? f.name[i] : tail[i - f.name.size()];
      if (f.label[i] != want) return false;
    }
  }
  return true;
}
static_assert(labelsOfLength(BUF4_FIELDS) && labelsOfLength(BUF6_FIELDS));

// The number a value field's word stands for: the word itself, or the word
// as a signed 16-bit number where the field is signed. (A dump field has no
// number; its bytes are shown.)
constexpr std::int32_t fieldNumber(Field::Show show, std::uint16_t word) {
  return show == Field::Show::signed_value ? std::int32_t{static_cast<std::int16_t>(word)}
                                           : std::int32_t{word};
}

// The two record lists, in file order: each its name, its record's size and
// its named fields.
enum class List : std::size_t { buf4, buf6 };
struct RecordList {
  std::string_view name;
  std::size_t size;
  std::span<const Field> fields;
};
inline constexpr RecordList RECORD_LISTS[] = {
    {"buf4", sizeof(Buf4Item), BUF4_FIELDS},
    {"buf6", sizeof(Buf6Item), BUF6_FIELDS},
};
constexpr const RecordList& recordList(List list) {
  return RECORD_LISTS[static_cast<std::size_t>(list)];
}
// The largest record of either list.
inline constexpr std::size_t RECORD_MOST = sizeof(Buf6Item);
static_assert(sizeof(Buf4Item) <= RECORD_MOST);

// The five blocks after the record lists, in file order, each under its
// label "--- <name>:". buf7, buf8 and buf9 are read into one buffer in turn,
// so their dumps name one address; buf10 and buf11 have a buffer each.
struct Block {
  std::string_view name;
  std::string_view label;
  std::size_t size;
  std::size_t buffer;  // which of the BLOCK_BUFFERS it is read into
};
inline constexpr Block BLOCKS[] = {
    {"buf7", "--- buf7:", 100, 0},   {"buf8", "--- buf8:", 100, 0},   {"buf9", "--- buf9:", 100, 0},
    {"buf10", "--- buf10:", 256, 1}, {"buf11", "--- buf11:", 750, 2},
};
inline constexpr std::size_t BLOCK_COUNT = std::size(BLOCKS);

// The number of block buffers: one past the highest the blocks name.
constexpr std::size_t blockBuffers() {
  std::size_t n = 0;
  for (const Block& b : BLOCKS) n = b.buffer + 1 > n ? b.buffer + 1 : n;
  return n;
}
inline constexpr std::size_t BLOCK_BUFFERS = blockBuffers();

// The size of each block buffer: the largest block it receives.
constexpr std::size_t blockBufferSize(std::size_t buffer) {
  std::size_t size = 0;
  for (const Block& b : BLOCKS) {
    if (b.buffer == buffer && b.size > size) size = b.size;
  }
  return size;
}

// Where each block buffer lies in one storage for all of them, back to back,
// and the size of that storage.
constexpr std::size_t blockBufferAt(std::size_t buffer) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < buffer; ++i) at += blockBufferSize(i);
  return at;
}
inline constexpr std::size_t BLOCK_STORAGE = blockBufferAt(BLOCK_BUFFERS);

// Where every piece of a world file lies, from its two counts: the one
// account of the layout that the dump and the comparison both follow.
struct WorldLayout {
  std::uint16_t buf4count;
  std::uint16_t buf6count;
  std::uint64_t buf4;          // the first Buf4Item
  std::uint64_t buf6count_at;  // the buf6count word
  std::uint64_t buf6;          // the first Buf6Item
  std::uint64_t blocks[BLOCK_COUNT];
  std::uint64_t end;  // the bytes the layout needs: where buf11 ends

  constexpr std::uint64_t buf4Item(std::uint64_t i) const { return buf4 + i * sizeof(Buf4Item); }
  constexpr std::uint64_t buf6Item(std::uint64_t i) const { return buf6 + i * sizeof(Buf6Item); }
};

constexpr WorldLayout worldLayout(std::uint16_t buf4count, std::uint16_t buf6count) {
  WorldLayout l{buf4count, buf6count, HEADER_BYTES, 0, 0, {}, 0};
  l.buf6count_at = l.buf4Item(buf4count);
  l.buf6 = l.buf6count_at + sizeof(Le16);
  std::uint64_t at = l.buf6Item(buf6count);
  for (std::size_t k = 0; k < BLOCK_COUNT; ++k) {
    l.blocks[k] = at;
    at += BLOCKS[k].size;
  }
  l.end = at;
  return l;
}

// The layout of the file `input` holds, by the counts it holds (a count past
// its end reads as 0).
WorldLayout layoutOf(const common::Input& input);

// The bytes of the layout besides the two record lists: the four header
// words, the buf6count word and the five blocks.
inline constexpr std::uint64_t FIXED_BYTES = worldLayout(0, 0).end;
static_assert(FIXED_BYTES == 1316);

// The most of a world file that can matter: the layout with both counts at
// their largest.
inline constexpr std::size_t MAX_WORLD_BYTES = worldLayout(0xffff, 0xffff).end;

// The dump of the world file `input` holds, piece by piece, each where its
// layout places it, bytes past the file's end read as zeros, told to
// `printer` (dump_printer.h) in file order. Checks nothing; when the file
// ends before its layout does, the dump closes by saying so. False when the
// output was lost; the dump stops there.
[[nodiscard]] bool dumpWorld(const common::Input& input, DumpPrinter& printer);

}  // namespace mapsift

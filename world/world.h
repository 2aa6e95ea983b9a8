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
#include <utility>

#include "input.h"
#include "le16.h"
#include "output.h"

namespace mapsift {

using common::Le16;

// The four header words at the start of the file, in file order, one 16-bit
// word each.
inline constexpr const char* HEADER_WORDS[] = {"buf1", "buf4count", "buf2", "buf3"};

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

// How each named record field is shown, one line each in this order. The
// labels "field_16 =", "field_18 =" and "field_1C =" have no blank after the
// "=": every field label is ten characters long.
struct Field {
  enum class Show { unsigned_value, signed_value, dump };  // hexStr, hexStr, hexDump
  std::string_view label;
  std::size_t offset;
  Show show;
};
inline constexpr std::size_t FIELD_LABEL_LENGTH = 10;
inline constexpr Field BUF4_FIELDS[] = {
    {"field_0 = ", offsetof(Buf4Item, field_0), Field::Show::unsigned_value},
    {"field_2 = ", offsetof(Buf4Item, field_2), Field::Show::unsigned_value},
    {"field_4 = ", offsetof(Buf4Item, field_4), Field::Show::dump},
    {"field_8 = ", offsetof(Buf4Item, field_8), Field::Show::dump},
};
inline constexpr Field BUF6_FIELDS[] = {
    {"field_0 = ", offsetof(Buf6Item, field_0), Field::Show::signed_value},
    {"field_2 = ", offsetof(Buf6Item, field_2), Field::Show::unsigned_value},
    {"field_4 = ", offsetof(Buf6Item, field_4), Field::Show::dump},
    {"field_16 =", offsetof(Buf6Item, field_16), Field::Show::signed_value},
    {"field_18 =", offsetof(Buf6Item, field_18), Field::Show::dump},
    {"field_1C =", offsetof(Buf6Item, field_1C), Field::Show::dump},
};

// Every label the length the dump relies on (it copies that many bytes).
constexpr bool labelsOfLength(std::span<const Field> fields) {
  for (const Field& f : fields) {
    if (f.label.size() != FIELD_LABEL_LENGTH) return false;
  }
  return true;
}
static_assert(labelsOfLength(BUF4_FIELDS) && labelsOfLength(BUF6_FIELDS));

// The five blocks after the record lists, in file order. buf7, buf8 and buf9
// are read into one buffer in turn, so their dumps name one address; buf10
// and buf11 have a buffer each.
struct Block {
  std::string_view label;
  std::size_t size;
  std::size_t buffer;  // which of the BLOCK_BUFFERS it is read into
};
inline constexpr Block BLOCKS[] = {
    {"--- buf7:", 100, 0},  {"--- buf8:", 100, 0},  {"--- buf9:", 100, 0},
    {"--- buf10:", 256, 1}, {"--- buf11:", 750, 2},
};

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

// The bytes of the layout after the two record lists: the four header words,
// the buf6count word and the five blocks.
constexpr std::uint64_t fixedBytes() {
  std::uint64_t n = 4 * sizeof(Le16) + sizeof(Le16);
  for (const Block& b : BLOCKS) n += b.size;
  return n;
}
inline constexpr std::uint64_t FIXED_BYTES = fixedBytes();
static_assert(FIXED_BYTES == 1316);

// The most of a world file that can matter: the layout with both counts at
// their largest.
inline constexpr std::size_t MAX_WORLD_BYTES =
    FIXED_BYTES + (sizeof(Buf4Item) + sizeof(Buf6Item)) * std::size_t{0xffff};

// Reads a world file's bytes, held whole in memory, front to back. Every
// read zero-fills its destination before storing what the file still has,
// so bytes past the end read as zeros.
class WorldReader {
 public:
  explicit WorldReader(common::Input input) : input_(std::move(input)) {}

  // Reads `n` bytes into `dst`.
  void read(void* dst, std::size_t n) {
    input_.copyZeroFilled(dst, n, position_);
    position_ += n;
  }

  // The bytes the file holds.
  std::uint64_t size() const { return input_.size; }
  // Where the next read begins: the bytes read so far, past the file's end
  // included.
  std::uint64_t position() const { return position_; }

 private:
  common::Input input_;
  std::uint64_t position_ = 0;
};

// Dumps the world file behind `in` piece by piece to `out`. Checks nothing;
// when the file ends before its layout does, the report closes with a line
// saying so. False when the output could not be written; no further line is
// printed then. With `stable`, each block's header line names the block's
// offset in the file rather than the buffer's address.
[[nodiscard]] bool dumpWorld(WorldReader& in, common::Output& out, bool stable = false);

}  // namespace mapsift

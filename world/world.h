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

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

namespace mapsift {

// A little-endian 16-bit word as it lies in the file.
struct Le16 {
  std::uint8_t bytes[2];
  constexpr std::uint16_t value() const {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
  }
  constexpr std::int16_t signedValue() const { return static_cast<std::int16_t>(value()); }
};
static_assert(sizeof(Le16) == 2);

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

// The bytes of the layout after the two record lists: 8 header bytes, the
// buf6count word and the five blocks.
inline constexpr std::uint64_t FIXED_BYTES = 8 + 2 + 100 * 3 + 256 + 750;

// Reads a world file front to back, buffered. Like a stream, it stores what
// remains into the read that meets the end of the file, and nothing at all
// into every read after it.
class WorldReader {
 public:
  WorldReader() = default;
  WorldReader(const WorldReader&) = delete;
  WorldReader& operator=(const WorldReader&) = delete;
  ~WorldReader();

  // Opens `path` and reads its first bytes. False when it cannot be opened
  // or that first read fails (a directory, say).
  bool open(const std::string& path);

  // Reads up to `n` bytes into `dst`, returning how many were stored.
  std::size_t read(void* dst, std::size_t n);

  // The bytes stored so far by read().
  std::uint64_t consumed() const { return consumed_; }

 private:
  // One read() of up to a buffer's worth into buf_, retried when
  // interrupted; its result.
  ssize_t readChunk();
  bool fill();

  int fd_ = -1;
  bool ended_ = false;
  std::uint64_t consumed_ = 0;
  std::size_t pos_ = 0;
  std::size_t size_ = 0;
  unsigned char buf_[64 * 1024];
};

// Dumps the world file behind `in` piece by piece to `out`. Checks nothing;
// when the file ends before its layout does, the report closes with a line
// saying so.
void parseWorld(WorldReader& in, std::ostream& out);

}  // namespace mapsift

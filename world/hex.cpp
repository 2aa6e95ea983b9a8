#include "hex.h"

#include <charconv>
#include <cstring>

namespace mapsift {

using common::Line;

namespace {

// "0x", the hex digits (room for putHex's most), "/" and a decimal of at
// most six characters ("-32768").
constexpr std::size_t DECIMAL_16_MOST = 6;
constexpr std::size_t HEX_STR_MOST = Line::roomFor(1, "0x", "/") + DECIMAL_16_MOST;

// Writes hexStr's text at `p`, which has room for HEX_STR_MOST characters,
// and returns its end.
template <typename T>
char* writeHexStr(char* p, T value) {
  static_assert(sizeof(T) == 2);
  // The hex part is always the 16-bit pattern, never a sign-extended one.
  *p++ = '0';
  *p++ = 'x';
  p = Line::putHex(p, static_cast<std::uint16_t>(value), 0);
  *p++ = '/';
  return std::to_chars(p, p + DECIMAL_16_MOST, value).ptr;
}

}  // namespace

template <typename T>
std::string hexStr(const T& value) {
  // Within the string's own small buffer, so no allocation either.
  char text[HEX_STR_MOST];
  return std::string(text, writeHexStr(text, value));
}

template <typename T>
Line& putHexStr(Line& line, const T& value) {
  return line.fill(HEX_STR_MOST, [value](char* p) { return writeHexStr(p, value); });
}

template std::string hexStr<std::uint16_t>(const std::uint16_t&);
template std::string hexStr<std::int16_t>(const std::int16_t&);
template Line& putHexStr<std::uint16_t>(Line&, const std::uint16_t&);
template Line& putHexStr<std::int16_t>(Line&, const std::int16_t&);

namespace {

constexpr std::uint64_t SHORTEN_ABOVE = 1600;
constexpr std::uint64_t HALF = 800;
constexpr std::uint64_t PER_LINE = 16;
constexpr std::size_t POSITION_DIGITS = 8;

// The longest dump line: "0x", a position, ": ", 16 cells of 3 and 16
// characters.
constexpr std::size_t DUMP_LINE_MOST = Line::roomFor(1, "0x", ": ") + 3 * PER_LINE + PER_LINE;

// Each byte's cell, "hh ", and one more blank, so that a cell is one
// four-byte store: the fourth is the blank of the column where no cell
// follows, and is overwritten by what does.
struct Cells {
  char text[256][4];
  constexpr Cells() : text{} {
    for (int b = 0; b < 256; ++b) {
      text[b][0] = common::HEX_PAIRS.digits[b][0];
      text[b][1] = common::HEX_PAIRS.digits[b][1];
      text[b][2] = ' ';
      text[b][3] = ' ';
    }
  }
};
constexpr Cells CELLS;
// The cell column of a line with no cells.
constexpr char NO_CELLS[3 * PER_LINE + 1] = "                                                ";
static_assert(sizeof NO_CELLS == 3 * PER_LINE + 1);

// Writes the dump line of the `n` (1 to 16) bytes at `bytes`, which lie at
// `at`, from `p`, which has room for DUMP_LINE_MOST + 1 characters; returns
// its end.
char* writeDumpLine(char* p, std::uint64_t at, const std::uint8_t* bytes, std::size_t n) {
  *p++ = '0';
  *p++ = 'x';
  p = Line::putHex(p, at, POSITION_DIGITS);
  *p++ = ':';
  *p++ = ' ';
  // A short last line keeps the character column in place: three blanks
  // for each missing cell. The whole column is blanked first, in one copy
  // of a fixed size, and the cells put over it.
  std::memcpy(p, NO_CELLS, 3 * PER_LINE);
  for (std::size_t k = 0; k < n; ++k) std::memcpy(p + 3 * k, CELLS.text[bytes[k]], 4);
  p += 3 * PER_LINE;
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint8_t b = bytes[k];
    *p++ = b >= 0x20 && b <= 0x7e ? static_cast<char>(b) : '.';
  }
  return p;
}

// Prints the dump lines of data[start..len), which holds at most 1600 bytes.
bool dumpLines(Line& line, common::Output& out, const std::uint8_t* data, std::uint64_t len,
               std::uint64_t start) {
  for (std::uint64_t at = start; at < len; at += PER_LINE) {
    const std::size_t n = len - at < PER_LINE ? static_cast<std::size_t>(len - at) : PER_LINE;
    line.fill(DUMP_LINE_MOST + 1,
              [at, n, bytes = data + at](char* p) { return writeDumpLine(p, at, bytes, n); });
    const bool written = out.emit(line);
    line.clear();
    if (!written) return false;
  }
  return true;
}

// The header line "buf[0x<len>] @ <where><place> + 0x<start>: ".
bool headerLine(Line& line, common::Output& out, std::uint64_t len, std::string_view where,
                std::uint64_t place, std::uint64_t start) {
  out.setBase(common::Base::hex);
  line.text("buf[0x").hex(len).text("] @ ").text(where).hex(place).text(" + 0x").hex(start).text(
      ": ");
  const bool written = out.emit(line);
  line.clear();
  return written;
}

}  // namespace

bool hexDumpAtFileOffset(Line& line, common::Output& out, const std::uint8_t* data,
                         std::uint64_t len, std::uint64_t file_offset) {
  return headerLine(line, out, len, "file 0x", file_offset, 0) &&
         hexDump(line, out, data, len, 0, false);
}

bool hexDump(Line& line, common::Output& out, const std::uint8_t* data, std::uint64_t len,
             std::uint64_t start, bool header) {
  if (header) {
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
    if (!headerLine(line, out, len, "0x", address, start)) return false;
  }
  if (data == nullptr || len == 0 || start >= len) return true;
  out.setBase(common::Base::hex);
  if (len - start > SHORTEN_ABOVE) {
    const bool first_half = dumpLines(line, out, data, start + HALF, start);
    const bool cut = first_half && out.emit(line.text("[...]"));
    line.clear();
    return cut && dumpLines(line, out, data, len, len - HALF);
  }
  return dumpLines(line, out, data, len, start);
}

void hexDump(std::ostream& out, const std::uint8_t* data, std::uint64_t len, std::uint64_t start,
             bool header) {
  Line line;
  common::Output output(out);
  (void)hexDump(line, output, data, len, start, header);
  if (output.base() == common::Base::hex) {
    out.setf(std::ios_base::hex, std::ios_base::basefield);
    out.fill('0');
  }
}

}  // namespace mapsift

#include "hex.h"

#include <charconv>

namespace mapsift {

using common::Line;

template <typename T>
std::string hexStr(const T& value) {
  static_assert(sizeof(T) == 2);
  // "0x" + 4 hex digits + "/" + "-32768" at the most: within the string's
  // own small buffer, so no allocation either.
  char text[16] = {'0', 'x'};
  // The hex part is always the 16-bit pattern, never a sign-extended one.
  char* p = std::to_chars(text + 2, text + sizeof text, static_cast<std::uint16_t>(value), 16).ptr;
  *p++ = '/';
  p = std::to_chars(p, text + sizeof text, value).ptr;
  return std::string(text, p);
}

template std::string hexStr<std::uint16_t>(const std::uint16_t&);
template std::string hexStr<std::int16_t>(const std::int16_t&);

namespace {

constexpr std::uint64_t SHORTEN_ABOVE = 1600;
constexpr std::uint64_t HALF = 800;
constexpr std::uint64_t PER_LINE = 16;
constexpr std::size_t POSITION_DIGITS = 8;

// The state that printing every number on `out` in turn would leave: hex,
// fill "0". Nothing here prints through it; callers that print numbers on
// `out` after a dump find it so.
void leaveHexAndZeroFill(std::ostream& out) {
  out.setf(std::ios_base::hex, std::ios_base::basefield);
  out.fill('0');
}

// Prints the dump lines of data[start..len), which holds at most 1600 bytes.
bool dumpLines(Line& line, std::ostream& out, const std::uint8_t* data, std::uint64_t len,
               std::uint64_t start) {
  for (std::uint64_t at = start; at < len; at += PER_LINE) {
    const std::uint64_t n = len - at < PER_LINE ? len - at : PER_LINE;
    line.text("0x").hex(at, POSITION_DIGITS).text(": ");
    for (std::uint64_t k = 0; k < n; ++k) line.hexByte(data[at + k]).chr(' ');
    // A short last line keeps the character column in place: three blanks
    // for each missing cell.
    line.blanks(3 * (PER_LINE - n));
    for (std::uint64_t k = 0; k < n; ++k) {
      const std::uint8_t b = data[at + k];
      line.chr(b >= 0x20 && b <= 0x7e ? static_cast<char>(b) : '.');
    }
    const bool written = line.emit(out);
    line.clear();
    if (!written) return false;
  }
  return true;
}

// The header line "buf[0x<len>] @ <where><place> + 0x<start>: ".
bool headerLine(Line& line, std::ostream& out, std::uint64_t len, std::string_view where,
                std::uint64_t place, std::uint64_t start) {
  leaveHexAndZeroFill(out);
  line.text("buf[0x").hex(len).text("] @ ").text(where).hex(place).text(" + 0x").hex(start).text(
      ": ");
  const bool written = line.emit(out);
  line.clear();
  return written;
}

}  // namespace

bool hexDumpAtFileOffset(Line& line, std::ostream& out, const std::uint8_t* data, std::uint64_t len,
                         std::uint64_t file_offset) {
  return headerLine(line, out, len, "file 0x", file_offset, 0) &&
         hexDump(line, out, data, len, 0, false);
}

bool hexDump(Line& line, std::ostream& out, const std::uint8_t* data, std::uint64_t len,
             std::uint64_t start, bool header) {
  if (header) {
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
    if (!headerLine(line, out, len, "0x", address, start)) return false;
  }
  if (data == nullptr || len == 0 || start >= len) return true;
  leaveHexAndZeroFill(out);
  if (len - start > SHORTEN_ABOVE) {
    const bool first_half = dumpLines(line, out, data, start + HALF, start);
    const bool cut = first_half && line.text("[...]").emit(out);
    line.clear();
    return cut && dumpLines(line, out, data, len, len - HALF);
  }
  return dumpLines(line, out, data, len, start);
}

void hexDump(std::ostream& out, const std::uint8_t* data, std::uint64_t len, std::uint64_t start,
             bool header) {
  Line line;
  hexDump(line, out, data, len, start, header);
}

}  // namespace mapsift

#include "hex.h"

#include <charconv>
#include <cstring>
#include <sstream>

namespace mapsift {

template <typename T>
std::string hexStr(const T& value) {
  static_assert(sizeof(T) == 2);
  // A stream of its own, made once per thread and put back into the default
  // state (decimal, blank fill, no width) for every call: making a string
  // stream costs more than all the formatting done on it.
  thread_local std::ostringstream s;
  s.str(std::string());
  s.flags(std::ios_base::dec | std::ios_base::skipws);
  s.fill(' ');
  s.width(0);
  // The hex part is always the 16-bit pattern, never a sign-extended one.
  s << "0x" << std::hex << static_cast<std::uint16_t>(value) << "/" << std::dec << value;
  return s.str();
}

template std::string hexStr<std::uint16_t>(const std::uint16_t&);
template std::string hexStr<std::int16_t>(const std::int16_t&);

namespace {

constexpr std::uint64_t SHORTEN_ABOVE = 1600;
constexpr std::uint64_t HALF = 800;
constexpr char DIGITS[] = "0123456789abcdef";

// Writes the dump lines of data[start..len), which holds at most 1600 bytes.
// Each line is formatted whole and handed to the stream at once.
void dumpLines(std::ostream& out, const std::uint8_t* data, std::uint64_t len,
               std::uint64_t start) {
  for (std::uint64_t line = start; line < len; line += 16) {
    const std::uint64_t n = len - line < 16 ? len - line : 16;
    char buf[2 + 16 + 2 + 16 * 3 + 16 + 1];
    char* p = buf;
    *p++ = '0';
    *p++ = 'x';
    char pos[16];
    const auto r = std::to_chars(pos, pos + sizeof pos, line, 16);
    const auto digits = static_cast<std::size_t>(r.ptr - pos);
    for (std::size_t i = digits; i < 8; ++i) *p++ = '0';
    std::memcpy(p, pos, digits);
    p += digits;
    *p++ = ':';
    *p++ = ' ';
    for (std::uint64_t k = 0; k < 16; ++k) {
      if (k < n) {
        *p++ = DIGITS[data[line + k] >> 4];
        *p++ = DIGITS[data[line + k] & 15];
      } else {
        *p++ = ' ';
        *p++ = ' ';
      }
      *p++ = ' ';
    }
    for (std::uint64_t k = 0; k < n; ++k) {
      const std::uint8_t b = data[line + k];
      *p++ = b >= 0x20 && b <= 0x7e ? static_cast<char>(b) : '.';
    }
    *p++ = '\n';
    out.write(buf, p - buf);
    out.flush();
  }
}

}  // namespace

namespace {

// The header line "buf[0x<len>] @ <where><place> + 0x<start>: ". Sets out's
// base to hex and its fill to "0", and leaves them so.
void headerLine(std::ostream& out, std::uint64_t len, const char* where, std::uint64_t place,
                std::uint64_t start) {
  out << std::hex;
  out.fill('0');
  out << "buf[0x" << len << "] @ " << where << place << " + 0x" << start << ": " << std::endl;
}

}  // namespace

void hexDumpAtFileOffset(std::ostream& out, const std::uint8_t* data, std::uint64_t len,
                         std::uint64_t file_offset) {
  headerLine(out, len, "file 0x", file_offset, 0);
  hexDump(out, data, len, 0, false);
}

void hexDump(std::ostream& out, const std::uint8_t* data, std::uint64_t len, std::uint64_t start,
             bool header) {
  if (header) {
    headerLine(out, len, "0x", static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data)),
               start);
  }
  if (data == nullptr || len == 0 || start >= len) return;
  if (len - start > SHORTEN_ABOVE) {
    hexDump(out, data, start + HALF, start, false);
    out << "[...]" << std::endl;
    hexDump(out, data, len, len - HALF, false);
    return;
  }
  // The lines are formatted by hand, but leave the stream in the state that
  // printing them number by number would: hex, fill "0".
  out << std::hex;
  out.fill('0');
  dumpLines(out, data, len, start);
}

}  // namespace mapsift

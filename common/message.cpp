#include "message.h"

#include "line.h"

namespace common {

bool printMessage(std::ostream& out, std::string_view format, std::string_view text,
                  std::uint64_t a, std::uint64_t b) {
  for (std::size_t i = 0; i < format.size();) {
    const std::size_t hole = format.find('{', i);
    out.write(format.data() + i, static_cast<std::streamsize>(
                                     (hole == std::string_view::npos ? format.size() : hole) - i));
    if (hole == std::string_view::npos) break;
    const char which = format[hole + 1];
    if (which == 't') {
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
    } else {
      writeHex(out, which == 'a' ? a : b);
    }
    i = hole + 3;
  }
  return endLine(out);
}

}  // namespace common

// Failure lines from a table of templates, so that each tool keeps the text of
// every message in one place. A template is literal text with three holes:
//   {t}  a text (a path, an operand, a name), printed verbatim
//   {a}  {b}  unsigned numbers, printed in lower-case hex without leading zeros
#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>

namespace common {

// Prints `format` with its holes filled, and ends the line. False when the
// line could not be written.
bool printMessage(std::ostream& out, std::string_view format, std::string_view text,
                  std::uint64_t a = 0, std::uint64_t b = 0);

}  // namespace common

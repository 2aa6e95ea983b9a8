// Failure lines from a table of templates, so that each tool keeps the text of
// every message in one place. A template is literal text with these holes:
//   {t}  a text the user gave: a path, an operand, an option as given, or the
//        program name as invoked. It is shown as Line::shown() shows it, each
//        byte of a C0 or C1 control as "\x" and two lower-case hex digits, so
//        that a line feed or an escape sequence in it can neither split the
//        failure's one line nor drive the terminal
//   {u}  a second such text
//   {a}  {b}  unsigned numbers, printed in lower-case hex without leading zeros
#pragma once

#include <cstdint>
#include <string_view>

#include "line.h"
#include "output.h"

namespace common {

// The line of a key given to a JSON document out of its object's order
// (json.h): a bug, which ends the run; {t} is the key.
inline constexpr std::string_view JSON_KEY_OUT_OF_ORDER =
    "Internal error: JSON key {t} out of order";

// What fills a template's holes.
struct MessageArgs {
  std::string_view text = {};
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::string_view other = {};
};

// Prints `format` with its holes filled as one line. False when the line could
// not be written.
[[nodiscard]] bool printMessage(Output& out, std::string_view format, const MessageArgs& args = {});

// Appends `format` with its holes filled to `line`, without a line feed.
void formatMessage(Line& line, std::string_view format, const MessageArgs& args = {});

}  // namespace common

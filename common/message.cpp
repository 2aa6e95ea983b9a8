/*
 * Copies a template's literal text piece by piece into a Line, filling each hole from MessageArgs,
 * and emits the result in one write.
 */
#include "message.h"

namespace common {

bool printMessage(Output& out, std::string_view format, const MessageArgs& args) {
  Line line;
  formatMessage(line, format, args);
  return out.emit(line);
}

void formatMessage(Line& line, std::string_view format, const MessageArgs& args) {
  for (std::size_t i = 0; i < format.size();) {
    const std::size_t hole = format.find('{', i);
    line.text(format.substr(i, hole == std::string_view::npos ? std::string_view::npos : hole - i));
    if (hole == std::string_view::npos) break;
    switch (format[hole + 1]) {
      case 't':
        line.shown(args.text);
        break;
      case 'u':
        line.shown(args.other);
        break;
      case 'a':
        line.hex(args.a);
        break;
      case 'b':
        line.hex(args.b);
        break;
    }
    // A hole is three characters: in "key {t} out", hole is 4 and copying resumes at 7.
    i = hole + 3;
  }
}

}  // namespace common

// Standard output, and the one owner of it: every line either tool prints
// goes through one Output, which writes it whole in one call and remembers
// when output was lost, so that a run checks that once per step, and always
// before it writes a user's file.
//
// Text lines are built on a Line and handed over whole: each is one write
// (the tools print as they go, so a line that is printed is out at once).
// The base in which numbers without "0x" print is carried here from one
// printer to the next, where a printer's effect outlasts it (a dump leaves
// numbers hex). A second writer, the JSON document (json.h), writes through
// the same Output. A form's printers (printer.h) print on one Output, which
// keeps for them what outlasts each: the loss latch and the base.
#pragma once

#include <cstddef>
#include <ostream>
#include <string_view>

#include "line.h"

namespace common {

class Output {
 public:
  // Writes to the descriptor `fd` (1 for a tool's standard output).
  explicit Output(int fd) : fd_(fd) {}
  // Writes to `stream`: for fuzz targets, benchmarks and tests that keep or
  // drop what is printed.
  explicit Output(std::ostream& stream) : stream_(&stream) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Writes `line` and a line feed in one call. False, and lost() from then
  // on, when it could not be written whole (a full disk, a closed
  // descriptor, a reader gone, a file-size limit): a line only partly
  // written is lost output too. Once output is lost nothing more is written.
  [[nodiscard]] bool emit(Line& line) { return write(line.terminated()); }
  // Writes `text`, whole lines already ended with their line feeds, as
  // emit() does.
  [[nodiscard]] bool emitText(std::string_view text) { return write(text); }

  // Whether some output could not be written.
  bool lost() const { return lost_; }

  // The base that numbers printed without "0x" are in at this point.
  Base base() const { return base_; }
  void setBase(Base base) { base_ = base; }

  // Writes `bytes` as they are, as emitText() does: the JSON document's
  // blocks.
  [[nodiscard]] bool write(std::string_view bytes);

 private:
  int fd_ = -1;
  std::ostream* stream_ = nullptr;
  bool lost_ = false;
  Base base_ = Base::dec;
};

}  // namespace common

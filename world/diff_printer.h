// What the comparison (diff.h) tells, event by event, and its two printers:
// the text lines diff.h shows, or the JSON document's "diff".
//
// A difference names its place twice: `where`, the document's name of the
// piece it lies in ("header", "buf4", "buf6count", "buf6", a block's name,
// "after"), and `name`, what the text calls it (a header word, a record's
// part, a block, "after buf11").
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "input.h"
#include "json.h"
#include "line.h"
#include "output.h"
#include "printer.h"
#include "world.h"

namespace mapsift {

// Which of the two files.
enum class Which { a, b };

// `size` bytes at `at` in `file`, zeros past its end.
struct Bytes {
  const common::Input& file;
  std::uint64_t at;
  std::uint64_t size;
};

// One side of a difference in a record's part or a header word: its bytes,
// and, for a value, the number they stand for (fieldNumber()).
struct Side {
  Bytes bytes;
  Field::Show show;
  std::int32_t number;
};

// The name of the bytes `first` to `last` of a record or block, as the text
// names a run of them, appended to `line`: "+0x<first>", or
// "+0x<first>..0x<last>".
inline common::Line& putRunName(common::Line& line, std::uint64_t first, std::uint64_t last) {
  line.text("+0x").hex(first);
  if (last != first) line.text("..0x").hex(last);
  return line;
}

// Every event returns whether the output still stands (printer.h).
class DiffPrinter : public common::Printer {
 public:
  using Printer::Printer;

  // The two paths as given, before the files are read.
  [[nodiscard]] virtual bool paths(std::string_view a, std::string_view b) = 0;
  // Whether the two files hold the same bytes; then the files that end
  // early, each before the differences.
  [[nodiscard]] virtual bool same(bool same) = 0;
  // File `which`, `path`, holds `size` bytes, fewer than its layout needs.
  [[nodiscard]] virtual bool endsEarly(Which which, std::string_view path, std::uint64_t size,
                                       std::uint64_t needed) = 0;
  // The differences begin, then each in file order, then the comparison
  // ends.
  [[nodiscard]] virtual bool beginDifferences() = 0;
  // A header word, or buf6count, that differs.
  [[nodiscard]] virtual bool word(std::string_view where, std::string_view name, const Side& a,
                                  const Side& b) = 0;
  // Part `name` of record `item` of `list` in both files, which differs.
  [[nodiscard]] virtual bool part(List list, std::string_view name, std::uint64_t item,
                                  const Side& a, const Side& b) = 0;
  // The records `item` to `last` of `list`, which only file `which` holds,
  // `path`: their bytes.
  [[nodiscard]] virtual bool onlyIn(List list, std::uint64_t item, std::uint64_t last, Which which,
                                    std::string_view path, const Bytes& bytes) = 0;
  // The bytes `from` to `to` of a block, or of what follows the layout,
  // which differ each: `a` and `b` their bytes.
  [[nodiscard]] virtual bool run(std::string_view where, std::string_view name, std::uint64_t from,
                                 std::uint64_t to, const Bytes& a, const Bytes& b) = 0;
  // What follows the layout, at `at_a` and `at_b`, differs in length.
  [[nodiscard]] virtual bool trailing(std::uint64_t at_a, std::uint64_t at_b,
                                      std::uint64_t length_a, std::uint64_t length_b) = 0;
  [[nodiscard]] virtual bool endDifferences() = 0;
};

std::unique_ptr<DiffPrinter> textDiffPrinter(common::Output& out);
// The JSON printer, into `json`, the run's document, whose "diff" is the
// next key due.
std::unique_ptr<DiffPrinter> jsonDiffPrinter(common::Output& out, common::Json& json);

}  // namespace mapsift

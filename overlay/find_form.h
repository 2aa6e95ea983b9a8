// The find form (find_form.cpp), told event by event to a FindPrinter, and
// its two printers.
//
// The text, after the search: the "Searching" line, the load image's line,
// one line per candidate shown, how many more there are, the warning and
// the near misses. The JSON document's "find", its keys from "exe" to
// "near_misses".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"
#include "find.h"
#include "json.h"
#include "output.h"
#include "overlay.h"
#include "printer.h"

namespace farlink {

// Every event returns whether the output still stands (printer.h).
class FindPrinter : public common::Printer {
 public:
  using Printer::Printer;

  // The search of the EXE at `exe_path` begins, before it is opened.
  [[nodiscard]] virtual bool begin(std::string_view exe_path) = 0;
  // What the search of `exe_path` for the stubs of slots `first_slot` to
  // `last_slot`, `count` of them, found.
  [[nodiscard]] virtual bool found(std::string_view exe_path, const Search& found,
                                   std::uint64_t first_slot, std::uint64_t last_slot,
                                   std::uint64_t count) = 0;
};

std::unique_ptr<FindPrinter> textFindPrinter(common::Output& out);
// Into `json`, the run's document, whose "find" is the next key due.
std::unique_ptr<FindPrinter> jsonFindPrinter(common::Output& out, common::Json& json);

// The find form, after the header report: reads the EXE at `exe_path` ("-":
// standard input, refused when `stdin_taken`), tells `printer` what the
// search found; returns what failed (no candidate is a failure).
Outcome findStubs(FindPrinter& printer, const OvlHeader& header,
                  const std::vector<JumpEntry>& entries, const std::string& exe_path,
                  bool stdin_taken);

}  // namespace farlink

// The printed report of an overlay file, told event by event to a
// ReportPrinter, and its two printers.
//
// The text: the eight lines describing the overlay header, the jump-table
// listing (a heading, then one line per entry in list order) and, in the
// one-operand form, the two summary lines. The JSON document's "overlay",
// "header", "entries" (each with its file offset), "table_end" and
// "summary".
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "json.h"
#include "output.h"
#include "overlay.h"
#include "printer.h"

namespace farlink {

// Every event returns whether the output still stands (printer.h).
class ReportPrinter : public common::Printer {
 public:
  using Printer::Printer;

  // The overlay's path as given, before anything is opened.
  [[nodiscard]] virtual bool overlay(std::string_view path) = 0;
  // The overlay header, which lies at file offset `header_at`.
  [[nodiscard]] virtual bool header(const OvlHeader& header, std::uint64_t header_at) = 0;
  // The jump table's entries, in list order, the header at `header_at`.
  [[nodiscard]] virtual bool listing(const std::vector<JumpEntry>& entries,
                                     std::uint64_t header_at) = 0;
  // Where the jump table ends (tableEnd()), for a form that goes on past the
  // listing.
  [[nodiscard]] virtual bool tableEnd(std::uint64_t end) = 0;
  // The one-operand form's summary of `entries`, whose table ends at `end`,
  // told after tableEnd().
  [[nodiscard]] virtual bool summary(const std::vector<JumpEntry>& entries, std::uint64_t end) = 0;
};

std::unique_ptr<ReportPrinter> textReportPrinter(common::Output& out);
// Into `json`, the run's document, whose "overlay" is the next key due.
std::unique_ptr<ReportPrinter> jsonReportPrinter(common::Output& out, common::Json& json);

// Where the jump table ends, counted from the overlay header as the
// listing's positions are: right behind its last entry, or behind the
// header for an empty table.
std::uint64_t tableEnd(const std::vector<JumpEntry>& entries);

}  // namespace farlink

// What the dump (world.h) tells, event by event in file order, and its two
// printers.
//
// The text: each header word as "--- <word> = <value>", each record under
// "--- <list> item <index>:" with its named fields one a line, each block
// under "--- <block>:" as hex-and-character dump lines (hex.h), and, where
// the file ends early, "--- file ends early: 0x<read> of 0x<needed> bytes".
// The record indexes print in the base the output is in: decimal until the
// first dump line, hex from then on.
//
// The JSON document's keys from "path" to "after": the path, the bytes read
// and needed, the header, every record and every block at its file offset,
// with its bytes whole, zeros where the file ends early, and the bytes read
// past the layout. Every position is a file offset.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "json.h"
#include "output.h"
#include "printer.h"
#include "world.h"

namespace mapsift {

// Every event returns whether the output still stands (printer.h).
class DumpPrinter : public common::Printer {
 public:
  using Printer::Printer;

  // The path as given, before the file is read.
  [[nodiscard]] virtual bool path(std::string_view path) = 0;
  // The bytes the run read of the file, and the bytes its layout needs.
  [[nodiscard]] virtual bool sizes(std::uint64_t read, std::uint64_t needed) = 0;
  // The header's bytes, at offset 0, and its words (HEADER_WORDS).
  [[nodiscard]] virtual bool header(const std::uint8_t (&bytes)[HEADER_BYTES],
                                    const std::uint16_t (&words)[std::size(HEADER_WORDS)]) = 0;
  // A record list begins, then each of its records, then it ends.
  [[nodiscard]] virtual bool beginRecords(List list) = 0;
  // Record `index` of `list`, at `at`: its bytes, recordList(list).size of
  // them.
  [[nodiscard]] virtual bool record(List list, std::uint16_t index, std::uint64_t at,
                                    const std::uint8_t* bytes) = 0;
  [[nodiscard]] virtual bool endRecords() = 0;
  // The buf6count word at `at`: its bytes and its value.
  [[nodiscard]] virtual bool buf6count(std::uint64_t at, const std::uint8_t (&bytes)[sizeof(Le16)],
                                       std::uint16_t value) = 0;
  // The blocks begin, then each in turn, then they end.
  [[nodiscard]] virtual bool beginBlocks() = 0;
  // Block `k` of BLOCKS, at `at` in the file: its bytes, in the buffer it is
  // read into (whose address the text names).
  [[nodiscard]] virtual bool block(std::size_t k, std::uint64_t at, const std::uint8_t* bytes) = 0;
  [[nodiscard]] virtual bool endBlocks() = 0;
  // The file holds `read` bytes, fewer than the `needed` its layout needs.
  [[nodiscard]] virtual bool endsEarly(std::uint64_t read, std::uint64_t needed) = 0;
  // The `n` bytes the run read past the layout, which ends at `at`.
  [[nodiscard]] virtual bool after(std::uint64_t at, const std::uint8_t* bytes,
                                   std::uint64_t n) = 0;
};

// The text printer. With `stable`, each block's header line names the
// block's offset in the file rather than the buffer's address.
std::unique_ptr<DumpPrinter> textDumpPrinter(common::Output& out, bool stable);
// The JSON printer, into `json`, the run's document, whose "path" is the
// next key due.
std::unique_ptr<DumpPrinter> jsonDumpPrinter(common::Output& out, common::Json& json);

}  // namespace mapsift

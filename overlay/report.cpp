#include "report.h"

#include <cstddef>
#include <cstdint>

#include "line.h"

namespace farlink {

namespace {

using common::Line;

// Starts `line` with the bracketed offset of the header field at `offset`
// and the field's label.
Line& field(Line& line, std::uint64_t offset, std::string_view label) {
  return line.clear().text("[0x").hex(offset).text("] ").text(label);
}

}  // namespace

bool printHeaderReport(common::Output& out, const OvlHeader& h) {
  // The bracketed numbers are the fields' offsets within the header.
  Line line;
  const std::uint16_t paragraphs = h.header_paragraphs.value();
  const std::uint16_t size1 = h.size1.value();
  const std::uint16_t size2 = h.size2.value();
  // header_paragraphs carries no "0x" but prints in hex, as the bracketed
  // offset before it on the same line. The line ends with a blank. The product and the sum are not cut to 16 bits.
  return out.emit(field(line, offsetof(OvlHeader, description), "description: '")
                      .text(descriptionText(h))
                      .chr('\'')) &&
         out.emit(field(line, offsetof(OvlHeader, header_paragraphs), "header_paragraphs = ")
                      .hex(paragraphs)
                      .text(" / 0x")
                      .hex(std::uint64_t{paragraphs} * 16)
                      .text(" bytes ")) &&
         out.emit(field(line, offsetof(OvlHeader, base_segment), "base_segment = 0x")
                      .hex(h.base_segment.value())) &&
         out.emit(field(line, offsetof(OvlHeader, first_slot), "first_slot = 0x")
                      .hex(h.first_slot.value())) &&
         out.emit(field(line, offsetof(OvlHeader, size1), "size1 = 0x").hex(size1)) &&
         out.emit(field(line, offsetof(OvlHeader, size2), "size2 = 0x").hex(size2)) &&
         out.emit(line.clear().text("\ttotal size = 0x").hex(std::uint64_t{size1} + size2)) &&
         out.emit(field(line, offsetof(OvlHeader, jump_count), "jump_count = ")
                      .dec(h.jump_count.value()));
}

// The longest listing line: "[0x", "]: slot 0x" and ", offset 0x" with
// a number of up to 16 hex digits behind each.
constexpr std::size_t LISTING_LINE_MOST = 3 + 10 + 11 + 3 * 16;

bool printListing(common::Output& out, const std::vector<JumpEntry>& entries) {
  Line line;
  if (!out.emit(line.text("--- jump offsets:"))) return false;
  // One line for each of up to 65535 entries, each filled in place.
  for (const JumpEntry& e : entries) {
    line.clear().fill(LISTING_LINE_MOST, [&e](char* p) {
      p = Line::putHex(Line::putText(p, "[0x"), e.position, 0);
      p = Line::putHex(Line::putText(p, "]: slot 0x"), e.slot, 0);
      return Line::putHex(Line::putText(p, ", offset 0x"), e.offset, 0);
    });
    if (!out.emit(line)) return false;
  }
  return true;
}

bool printSummary(common::Output& out, const std::vector<JumpEntry>& entries) {
  Line line;
  if (entries.empty()) {
    // There is no first or last entry to name; the table ends where it
    // begins, right behind the overlay header.
    return out.emit(line.text("Jump table is empty")) &&
           out.emit(line.clear().text("Jump offsets end at 0x").hex(TABLE_POSITION));
  }
  // "Lowest" and "highest" are the first and the last entry in file order,
  // not the smallest and largest offsets; for rising offsets they agree.
  // The entries are in position order, so the last one ends the table.
  return out.emit(line.text("Lowest offset 0x")
                      .hex(entries.front().offset)
                      .text(", highest 0x")
                      .hex(entries.back().offset)) &&
         out.emit(line.clear().text("Jump offsets end at 0x").hex(entries.back().position + 2));
}

}  // namespace farlink

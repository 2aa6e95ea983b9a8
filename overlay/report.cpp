#include "report.h"

#include <cstddef>
#include <cstdint>

#include "json.h"
#include "line.h"

namespace farlink {

namespace {

using common::Line;

// Starts `line` with the bracketed offset of the header field at `offset`
// and the field's label.
Line& field(Line& line, std::uint64_t offset, std::string_view label) {
  return line.clear().text("[0x").hex(offset).text("] ").text(label);
}

constexpr std::string_view HEADER_KEYS[] = {
    "at",    "description", "description_bytes", "header_paragraphs", "base_segment", "first_slot",
    "size1", "size2",       "total_size",        "jump_count"};
constexpr std::string_view ENTRY_KEYS[] = {"slot", "offset", "position", "file_offset"};
constexpr std::string_view SUMMARY_KEYS[] = {"first_offset", "last_offset"};

// The document's "header".
void headerJson(common::Json& json, const OvlHeader& h, std::uint64_t header_at) {
  json.field("header");
  json.beginObject(HEADER_KEYS);
  json.field("at").number(header_at);
  json.field("description").text(descriptionText(h));
  json.field("description_bytes").bytes(h.description, sizeof h.description);
  json.field("header_paragraphs").number(h.header_paragraphs.value());
  json.field("base_segment").number(h.base_segment.value());
  json.field("first_slot").number(h.first_slot.value());
  json.field("size1").number(h.size1.value());
  json.field("size2").number(h.size2.value());
  json.field("total_size").number(std::uint64_t{h.size1.value()} + h.size2.value());
  json.field("jump_count").number(h.jump_count.value());
  json.endObject();
}

}  // namespace

std::uint64_t tableEnd(const std::vector<JumpEntry>& entries) {
  return entries.empty() ? TABLE_POSITION : entries.back().position + std::uint64_t{2};
}

bool printHeaderReport(common::Output& out, const OvlHeader& h, std::uint64_t header_at) {
  if (out.json()) {
    headerJson(out.document(), h, header_at);
    return true;
  }
  // The bracketed numbers are the fields' offsets within the header.
  Line line;
  const std::uint16_t paragraphs = h.header_paragraphs.value();
  const std::uint16_t size1 = h.size1.value();
  const std::uint16_t size2 = h.size2.value();
  // header_paragraphs carries no "0x" but prints in hex, as the bracketed
  // offset before it on the same line. The line ends with a blank. The product and the sum are not
  // cut to 16 bits.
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

// The longest listing line: its three texts, each with a hex number behind.
constexpr std::size_t LISTING_LINE_MOST = Line::roomFor(3, "[0x", "]: slot 0x", ", offset 0x");

bool printListing(common::Output& out, const std::vector<JumpEntry>& entries,
                  std::uint64_t header_at) {
  if (out.json()) {
    common::Json& json = out.document();
    json.field("entries");
    json.beginArray();
    for (const JumpEntry& e : entries) {
      json.beginObject(ENTRY_KEYS);
      json.field("slot").number(e.slot);
      json.field("offset").number(e.offset);
      json.field("position").number(e.position);
      json.field("file_offset").number(header_at + e.position);
      json.endObject();
    }
    json.endArray();
    return true;
  }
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
  if (out.json()) {
    common::Json& json = out.document();
    json.field("table_end").number(tableEnd(entries));
    json.field("summary");
    if (entries.empty()) {
      json.null();
    } else {
      json.beginObject(SUMMARY_KEYS);
      json.field("first_offset").number(entries.front().offset);
      json.field("last_offset").number(entries.back().offset);
      json.endObject();
    }
    return true;
  }
  Line line;
  if (entries.empty()) {
    // There is no first or last entry to name; the table ends where it
    // begins, right behind the overlay header.
    return out.emit(line.text("Jump table is empty")) &&
           out.emit(line.clear().text("Jump offsets end at 0x").hex(tableEnd(entries)));
  }
  // "Lowest" and "highest" are the first and the last entry in file order,
  // not the smallest and largest offsets; for rising offsets they agree.
  // The entries are in position order, so the last one ends the table.
  return out.emit(line.text("Lowest offset 0x")
                      .hex(entries.front().offset)
                      .text(", highest 0x")
                      .hex(entries.back().offset)) &&
         out.emit(line.clear().text("Jump offsets end at 0x").hex(tableEnd(entries)));
}

}  // namespace farlink
